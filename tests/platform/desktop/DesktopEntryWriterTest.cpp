/*
 * Checks that desktop entry text built from awkward strings stays valid and can be read back
 * unchanged. One test writes a whole entry, has desktop-file-validate judge it, then parses its
 * keys and splits Exec again. The other does the Exec round trip alone and feeds in malformed
 * values, for which the result has to be empty.
 */
#include "platform/desktop/DesktopEntry.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "support/TestEnvironment.h"

using namespace nuvaro::platform;

namespace {

const QString kHostile = QString::fromUtf8(R"label(Mail "$(x)" %u \ ; `id` 100%)label");

// What desktop-file-validate says about `text`; empty when it accepts it.
QString validate(const QByteArray& text, const QString& folder)
{
    const QString path = folder + QStringLiteral("/com.corby.works.nuvarodesktop.app.mail.desktop");
    if (!nuvaro::test::writeFile(path, text))
        return QStringLiteral("cannot write");
    QProcess tool;
    // A tool that is not installed fails to start, and waitForFinished then returns false as well,
    // so that case gets the text naming the package.
    tool.start(QStringLiteral("desktop-file-validate"), {path});
    if (!tool.waitForFinished(30000))
        return QStringLiteral("desktop-file-validate did not run (install desktop-file-utils)");
    const QString output = QString::fromUtf8(tool.readAll() + tool.readAllStandardError()).trimmed();
    return tool.exitCode() == 0 && output.isEmpty() ? QString() : output;
}

} // namespace

TEST(DesktopEntryWriter, AHostileLabelGivesAValidEntryWhoseExecIsThePathAndTheFieldCode)
{
    QTemporaryDir dir;
    const QString executable =
        dir.filePath(QStringLiteral("Nuvaro Apps/") + kHostile + QStringLiteral(".app/Contents/MacOS/nuvaro-desktop"));
    // The path itself contains "%u", which has to be escaped as text, while the "%u" in the last
    // list is a field code and has to stay bare.
    const QString exec = desktopEntryExec(executable, {}, {QStringLiteral("%u")});
    const QByteArray text = desktopEntryText({
        {QStringLiteral("Type"), QStringLiteral("Application")},
        {QStringLiteral("Name"), desktopEntryString(kHostile)},
        {QStringLiteral("Exec"), exec},
        {QStringLiteral("Icon"), desktopEntryString(dir.filePath(kHostile + QStringLiteral("/AppIcon.png")))},
        {QStringLiteral("StartupWMClass"), QStringLiteral("com.corby.works.nuvarodesktop.app.mail")},
        {QStringLiteral("MimeType"), QStringLiteral("x-scheme-handler/nuvaroapp-mail;")},
        {QStringLiteral("X-Nuvaro-BundleID"), QStringLiteral("com.corby.works.nuvarodesktop.app.mail")},
        {QStringLiteral("X-Nuvaro-AppKey"), QStringLiteral("mail")},
    });
    ASSERT_FALSE(text.isEmpty());
    EXPECT_EQ(validate(text, dir.path()), QString());

    const auto keys = desktopEntryKeys(text);
    EXPECT_EQ(desktopEntryExecArguments(keys.value(QStringLiteral("Exec"))),
              QStringList({executable, QStringLiteral("%u")}));
}

TEST(DesktopEntryWriter, ExecArgumentsRoundTripAndMalformedValuesGiveNothing)
{
    // "%%u" must come back with both percent signs, and the leading space and the tab must not
    // split or shorten an argument.
    const QStringList arguments{QStringLiteral("a b"), QStringLiteral("\\\\"), QStringLiteral("\"`$"),
                                QStringLiteral("%%u"), QStringLiteral(" lead"), QStringLiteral("tab\there")};
    const QString exec = desktopEntryExec(QStringLiteral("/opt/x y/run"), arguments, {QStringLiteral("%U")});
    EXPECT_EQ(desktopEntryExecArguments(exec), QStringList{QStringLiteral("/opt/x y/run")} + arguments
                                                   + QStringList{QStringLiteral("%U")});
    EXPECT_EQ(desktopEntryExecArguments(QStringLiteral("plain  args %f")),
              QStringList({QStringLiteral("plain"), QStringLiteral("args"), QStringLiteral("%f")}));
    // Two levels of escaping apply, first the string's, then the quoting. In the third value four
    // backslashes become two and the last two become one, which then escapes the closing quote and
    // leaves the argument open. In the fourth, a backslash stands before x, which is no quoting
    // escape.
    for (const QString& bad : {QStringLiteral("\"open"), QStringLiteral("a$b"), QStringLiteral("\"a\\\\\\\\b\\\\\""),
                               QStringLiteral("\"a\\\\x\""), QStringLiteral("trailing\\")})
        EXPECT_TRUE(desktopEntryExecArguments(bad).isEmpty()) << bad.toStdString();
    // No value can start a line of its own.
    EXPECT_TRUE(desktopEntryText({{QStringLiteral("Name"), QStringLiteral("a\nExec=evil")}}).isEmpty());
}
