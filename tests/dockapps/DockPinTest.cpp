/*
 * Checks DockPin against GNOME's list of favourite apps, kept in memory so that the user's own
 * list is not touched. The fixture compiles a schema with the one key needed and points GSettings
 * at it through the environment. Tests then write a list, call isPinned, pin or unpin, and read
 * the list back. The variables have to be set before the process first uses GSettings, because
 * GLib sets up its default schema source and back end only once.
 */
#include "dockapps/DockPin.h"
#include "platform/desktop/DesktopFavourites.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "support/TestEnvironment.h"

using nuvaro::dockapps::DockPin;
using nuvaro::platform::DesktopFavourites;
using nuvaro::test::writeFile;

namespace {

const QString kId = QStringLiteral("com.corby.works.nuvarodesktop.app.mail");
const QUrl kUrl = QUrl::fromLocalFile(QStringLiteral("/home/u/Applications/Nuvaro Apps/Mail.app/"));
const QString kSchema = QStringLiteral("org.gnome.shell");

// GNOME Shell's schema, compiled for these tests alone, on GSettings' memory
// back end.
class DockPinTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QByteArray schema = R"(<schemalist>
  <schema id="org.gnome.shell" path="/org/gnome/shell/">
    <key name="favorite-apps" type="as"><default>[]</default></key>
  </schema>
</schemalist>
)";
        ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("org.gnome.shell.gschema.xml")), schema));
        // GSettings loads the compiled file this tool writes into the folder, not the XML. If the
        // tool can't be started, execute() returns a negative value and the set-up fails here.
        ASSERT_EQ(QProcess::execute(QStringLiteral("glib-compile-schemas"), {dir.path()}), 0);
        qputenv("GSETTINGS_SCHEMA_DIR", QFile::encodeName(dir.path()));
        qputenv("GSETTINGS_BACKEND", "memory");
    }

    // Replaces the whole list, including what an earlier test left, since the memory back end
    // lasts as long as the process.
    static void setFavourites(const QStringList& list) { ASSERT_TRUE(DesktopFavourites::setGnomeFavourites(list)); }
    // A list that can't be read looks like an empty one here.
    static QStringList favourites() { return DesktopFavourites::gnomeFavourites().value_or(QStringList{}); }

    QTemporaryDir dir;
};

} // namespace

TEST_F(DockPinTest, AMatchByIdentifierOrByUrlIsAlreadyPinnedAndNothingIsWritten)
{
    const struct {
        QStringList list;
    } cases[] = {
        {{QStringLiteral("firefox-esr.desktop"), kId + QStringLiteral(".desktop")}},
        // Another identifier, but the same bundle.
        {{kUrl.toString(QUrl::FullyEncoded), QStringLiteral("firefox-esr.desktop")}},
    };
    for (const auto& c : cases) {
        setFavourites(c.list);
        EXPECT_TRUE(DockPin::isPinned(kId, kUrl));
        EXPECT_EQ(DockPin::pin(kId, kUrl, QStringLiteral("Mail")), DockPin::Result::Already);
        EXPECT_EQ(favourites(), c.list);
    }
}

TEST_F(DockPinTest, PinningAppendsAfterForeignEntriesKeptInOrder)
{
    // The calendar entry differs from kId only in its last part, so it shows that identifiers are
    // compared whole.
    const QStringList foreign{QStringLiteral("org.gnome.Nautilus.desktop"), QStringLiteral("firefox-esr.desktop"),
                              QStringLiteral("com.corby.works.nuvarodesktop.app.calendar.desktop")};
    setFavourites(foreign);
    EXPECT_FALSE(DockPin::isPinned(kId, kUrl));
    EXPECT_EQ(DockPin::pin(kId, kUrl, QStringLiteral("Mail")), DockPin::Result::Added);
    EXPECT_EQ(favourites(), foreign + QStringList{kId + QStringLiteral(".desktop")});
    EXPECT_TRUE(DockPin::isPinned(kId, kUrl));
}

TEST_F(DockPinTest, UnpinningRemovesEveryMatchAndKeepsTheRest)
{
    // One entry matches by identifier and one by URL; a single call has to remove both.
    setFavourites({kId + QStringLiteral(".desktop"), QStringLiteral("firefox-esr.desktop"),
                   kUrl.toString(QUrl::FullyEncoded), QStringLiteral("org.gnome.Nautilus.desktop")});
    EXPECT_TRUE(DockPin::unpin(kId, kUrl));
    EXPECT_EQ(favourites(),
              QStringList({QStringLiteral("firefox-esr.desktop"), QStringLiteral("org.gnome.Nautilus.desktop")}));
    // Nothing left to remove.
    EXPECT_FALSE(DockPin::unpin(kId, kUrl));
}

TEST_F(DockPinTest, WithoutADockPinningFails)
{
    DockPin::Desktop none;
    // A schema that isn't installed has to be noticed before it is opened, because g_settings_new
    // ends the whole process for an unknown one.
    none.gnomeSchema = QStringLiteral("org.example.missing");
    EXPECT_EQ(DockPin::pin(kId, kUrl, QStringLiteral("Mail"), none), DockPin::Result::Failed);
    EXPECT_FALSE(DockPin::unpin(kId, kUrl, none));
    EXPECT_FALSE(DockPin::isPinned(kId, kUrl, none));
}
