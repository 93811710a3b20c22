/*
 * Follows the autostart entry that starts the program at login, from writing it to reading it back
 * and removing it. Whether the item is on is read from the file each time: its Exec program must
 * be the item's own executable, and no key may switch the entry off. Hand-written files check the
 * reading, odd paths check the quoting, and a blocked folder checks that a failure is reported.
 * The tests use the real path under XDG_CONFIG_HOME, so they need that folder to start without an
 * entry.
 */
#include "platform/desktop/LoginItem.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

using nuvaro::platform::LoginItem;
using nuvaro::test::fileContents;
using nuvaro::test::writeFile;

namespace {

// The space in the path forces quotes in Exec, which the expected lines below contain.
const QString kExecutable = QStringLiteral("/opt/Nuvaro Desktop/bin/nuvaro-desktop");

} // namespace

TEST(LoginItem, OnWritesTheAutostartEntryAndOffRemovesIt)
{
    const LoginItem item(QStringLiteral("com.example.app"), kExecutable);
    EXPECT_EQ(item.entryPath(), QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"))
                                    + QStringLiteral("/autostart/com.example.app.desktop"));
    EXPECT_FALSE(item.isEnabled());

    QString error;
    ASSERT_TRUE(item.registerItem(&error)) << error.toStdString();
    EXPECT_TRUE(item.isEnabled());
    const QByteArray text = fileContents(item.entryPath());
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
    // The line breaks on both sides make this match the whole line, so added arguments would fail
    // it.
    EXPECT_TRUE(text.contains("\nExec=\"/opt/Nuvaro Desktop/bin/nuvaro-desktop\"\n"));
    // Another executable's entry under our name is not ours.
    EXPECT_FALSE(LoginItem(QStringLiteral("com.example.app"), QStringLiteral("/usr/bin/other")).isEnabled());

    ASSERT_TRUE(item.unregisterItem(&error));
    EXPECT_FALSE(QFileInfo::exists(item.entryPath()));
    EXPECT_FALSE(item.isEnabled());
    EXPECT_TRUE(item.unregisterItem()); // nothing left to remove
}

TEST(LoginItem, AnEntrySwitchedOffByHandOrNotOursReadsOff)
{
    const LoginItem item(QStringLiteral("com.example.app"), kExecutable);
    const QByteArray exec = "Exec=\"/opt/Nuvaro Desktop/bin/nuvaro-desktop\"\n";
    // The second row is off only because its program is another one; the same text reads as on
    // further down, for an item with that executable.
    const struct {
        const char* name;
        QByteArray text;
        bool enabled;
    } rows[] = {
        {"ours", "[Desktop Entry]\nType=Application\n" + exec, true},
        {"with arguments, unquoted", "[Desktop Entry]\nExec=/usr/bin/nuvaro-desktop --hidden %u\n", false},
        {"hidden", "[Desktop Entry]\n" + exec + "Hidden=true\n", false},
        {"hidden, other case", "[Desktop Entry]\n" + exec + "Hidden=True\n", false},
        {"GNOME switch off", "[Desktop Entry]\n" + exec + "X-GNOME-Autostart-enabled=false\n", false},
        {"GNOME switch on", "[Desktop Entry]\n" + exec + "X-GNOME-Autostart-enabled=true\n", true},
        {"Exec in another group", "[Desktop Action x]\n" + exec + "[Desktop Entry]\nType=Application\n", false},
        {"unclosed quote", "[Desktop Entry]\nExec=\"/opt/Nuvaro Desktop/bin/nuvaro-desktop\n", false},
        {"no Exec", "[Desktop Entry]\nType=Application\n", false},
        {"empty file", "", false},
    };
    for (const auto& row : rows) {
        // Nothing has been registered in this test, so the autostart folder may not exist yet.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(item.entryPath()).absolutePath()));
        ASSERT_TRUE(writeFile(item.entryPath(), row.text));
        EXPECT_EQ(item.isEnabled(), row.enabled) << row.name;
    }
    ASSERT_TRUE(writeFile(item.entryPath(), "[Desktop Entry]\nExec=/usr/bin/nuvaro-desktop --hidden %u\n"));
    // Arguments after the program do not matter, only the program is compared.
    EXPECT_TRUE(LoginItem(QStringLiteral("com.example.app"), QStringLiteral("/usr/bin/nuvaro-desktop")).isEnabled());
}

TEST(LoginItem, OddExecutablePathsSurviveTheExecQuotingAndControlCharactersAreRefused)
{
    for (const QString& path : {QStringLiteral("/a b/c"), QStringLiteral("/q\"uote/$HOME/`id`"),
                               QStringLiteral("/back\\slash/100%/x"), QStringLiteral("/é/ü")}) {
        const QByteArray text = LoginItem::entryText(path);
        ASSERT_FALSE(text.isEmpty()) << path.toStdString();
        // Skips the 6 characters of the line break and "Exec=", so the value runs from here to the
        // next line break.
        const qsizetype at = text.indexOf("\nExec=") + 6;
        const QString value = QString::fromUtf8(text.mid(at, text.indexOf('\n', at) - at));
        EXPECT_EQ(LoginItem::execProgram(value), path);
    }
    // A newline would start a key of its own ("Hidden=true", "Exec=...").
    QString error;
    // Written as it stands, this path would give the line "Exec=/x" and below it "Hidden=true".
    EXPECT_TRUE(LoginItem::entryText(QStringLiteral("/x\nHidden=true"), &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(LoginItem::entryText(QStringLiteral("relative/path")).isEmpty());
    // A carriage return is refused like a line feed, and registering must then leave no file
    // behind.
    const LoginItem item(QStringLiteral("com.example.app"), QStringLiteral("/x\rExec=/bin/sh"));
    EXPECT_FALSE(item.registerItem());
    EXPECT_FALSE(QFileInfo::exists(item.entryPath()));
}

TEST(LoginItem, AnUnwritableFolderFailsWithAReasonAndLeavesItOff)
{
    const LoginItem item(QStringLiteral("com.example.app"), kExecutable);
    // A file where the folder should be stops root as well as anyone.
    const QString folder = QFileInfo(item.entryPath()).absolutePath();
    // Works only while the autostart folder does not exist, since a file cannot be written over a
    // folder.
    ASSERT_TRUE(writeFile(folder, "not a folder"));
    QString error;
    EXPECT_FALSE(item.registerItem(&error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(item.isEnabled());
}
