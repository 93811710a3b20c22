// Removing a dock app: everything it left behind goes, the entry last; a
// bundle that stays keeps its entry.
#include "ManagerWorld.h"
#include "dockapps/DockAppsPaths.h"
#include "dockapps/ShimBuilder.h"
#include "platform/AppPaths.h"
#include "platform/desktop/Keychain.h"
#include "platform/desktop/SingleInstance.h"
#include "support/FakeService.h"
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace nuvaro;
using namespace nuvaro::dockapps;
using nuvaro::test::FakeReply;
using nuvaro::test::FakeService;
using nuvaro::test::ManagerWorld;

namespace {

// The host's id, then ".app.", then the key. The tests for foreign ids below vary exactly these
// parts.
const QString kMailId = QStringLiteral("com.corby.works.nuvarodesktop.app.mail");
const QString kAccount = QStringLiteral("nuvaro_auth_tokens");

// Goes the way a user's pin does: the request is sent, the question is answered with "Open as
// App", and the reply arrives once the app is built. True just for a reply of "created"; a missing
// question, a timeout or another status gives false.
bool create(ManagerWorld& world, const QString& key, const QString& label)
{
    std::optional<QJsonObject> reply;
    world.send(QStringLiteral("pin"), ManagerWorld::pinBody(key, label, QStringLiteral("/") + key), &reply);
    if (!world.choose(QStringLiteral("Open as App")))
        return false;
    return QTest::qWaitFor([&] { return reply.has_value(); }, 20000) && reply == QJsonObject{{"ok", true}, {"status", "created"}};
}

// What a dock app writes while it runs.
void writeData(const QString& bundleId)
{
    // Dereferenced unchecked, so the id must be one for which forBundle() gives paths. The two web
    // folders get files inside them, so deleting them has to cope with folders that are not empty.
    const platform::AppPaths paths = *platform::AppPaths::forBundle(bundleId);
    ManagerWorld::writeIn(paths.defaultsFile, "{}");
    ManagerWorld::writeIn(paths.webStorage + QStringLiteral("/Cookies"), "c");
    ManagerWorld::writeIn(paths.webCache + QStringLiteral("/Cache/data"), "d");
}

// True as soon as one of the three is left. A false result therefore proves that all are gone,
// while a true one proves no more than that something stayed.
bool dataLeft(const QString& bundleId)
{
    const platform::AppPaths paths = *platform::AppPaths::forBundle(bundleId);
    return QFileInfo::exists(paths.defaultsFile) || QFileInfo::exists(paths.webStorage)
           || QFileInfo::exists(paths.webCache);
}

// Worked out at each call instead of being kept in a constant, so it follows the user folders in
// force after the test has redirected them.
QString mimeapps()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/mimeapps.list");
}

QString desktopEntry(const QString& bundleId)
{
    return QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation) + QLatin1Char('/') + bundleId
           + QStringLiteral(".desktop");
}

} // namespace

TEST(DockAppsRemove, AFullRemovalTakesEverythingAwayAndTheQueueGoesOn)
{
    FakeService fake;
    ASSERT_TRUE(fake.isRunning());
    qputenv("NUVARO_API_BASE", fake.baseUrl().toString().toUtf8());
    fake.onRpc(QStringLiteral("desktop_app_handoff_revoke"), FakeReply::json(QJsonObject{{"ok", true}}));
    // The keychain's connection is made on the session's bus (with its
    // keyring) before the world's private bus takes its place.
    platform::Keychain::remove(kMailId, kAccount);
    ManagerWorld world;
    test::LogCapture log;
    world.apps().token = []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("host-token"); };
    ASSERT_TRUE(create(world, QStringLiteral("mail"), QStringLiteral("Mail")));
    ASSERT_TRUE(create(world, QStringLiteral("crm"), QStringLiteral("CRM")));
    // Puts the app among the desktop's favourites, which happens some time after the call; without
    // the wait, the later check that it left them could pass for the wrong reason.
    world.apps().pinNow(QStringLiteral("mail"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return world.favourites().contains(kMailId + QStringLiteral(".desktop")); }, 10000));

    const QString bundle = world.bundlePath(QStringLiteral("Mail.app"));
    writeData(kMailId);
    ASSERT_TRUE(platform::Keychain::write(kMailId, kAccount, QStringLiteral("Mail"), QStringLiteral("{}")).ok());
    ASSERT_TRUE(QFileInfo::exists(desktopEntry(kMailId)));
    // Two defaults, one for mail's own scheme and one for an unrelated type. After the removal the
    // file must still hold the second, byte for byte.
    ManagerWorld::writeIn(mimeapps(), QByteArray("[Default Applications]\nx-scheme-handler/nuvaroapp-mail=" + kMailId.toUtf8()
                                                + ".desktop\ntext/html=browser.desktop\n"));
    ManagerWorld::writeIn(paths::iconPath(QStringLiteral("mail")), "png");

    // The running copy, which quits when asked.
    QProcess running;
    // Read after the world has been built, so the probe starts with the environment the test has
    // in force by then.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    running.setProcessEnvironment(env);
    running.start(test::toolPath(QStringLiteral("nuvaro-test-probe")),
                  {QStringLiteral("application"), platform::SingleInstance::busNameFor(kMailId), QStringLiteral("obey")});
    // The probe's first output is the sign that it is up; the removal must not start before there
    // is a running copy to ask.
    ASSERT_TRUE(running.waitForReadyRead(10000));

    // A rebuild asked for while the removal runs waits for it.
    const QString info = world.hostPath() + QStringLiteral("/Contents/Info.json");
    // Raises the host from 1.4.0 to 1.5.0 after both apps were built, so crm is out of date and
    // its rebuild has a visible "1.4.0->1.5.0" to log.
    QJsonObject object = QJsonDocument::fromJson(test::fileContents(info)).object();
    object.insert(QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.5.0"));
    ASSERT_TRUE(test::writeFile(info, QJsonDocument(object).toJson()));

    std::optional<QJsonObject> reply;
    world.send(QStringLiteral("unpin"), {{"key", "mail"}}, &reply);
    // Busy from the moment the request is sent, which is what makes the next call wait its turn.
    EXPECT_TRUE(world.apps().busy());
    world.apps().regenerateWhenIdle(QStringLiteral("crm"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return reply.has_value(); }, 20000));
    EXPECT_EQ(reply, (QJsonObject{{"ok", true}}));

    // The state is looked at first because waitForFinished() returns false for a process that has
    // already ended, and this one may have quit during the wait above.
    EXPECT_TRUE(running.state() == QProcess::NotRunning || running.waitForFinished(5000));
    const QList<test::FakeRequest> revokes = fake.requestsTo(QStringLiteral("/rpc/desktop_app_handoff_revoke"));
    ASSERT_EQ(revokes.size(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(revokes[0].body).object(), (QJsonObject{{"p_app_key", "mail"}}));
    EXPECT_FALSE(world.favourites().contains(kMailId + QStringLiteral(".desktop")));
    EXPECT_FALSE(QFileInfo::exists(desktopEntry(kMailId)));
    EXPECT_EQ(test::fileContents(mimeapps()), "[Default Applications]\ntext/html=browser.desktop\n");
    EXPECT_FALSE(QFileInfo::exists(bundle));
    // The bundle is moved, not destroyed: its contents are found under the Trash's "files" folder,
    // where the freedesktop layout puts them.
    EXPECT_TRUE(QFileInfo::exists(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                                  + QStringLiteral("/Trash/files/Mail.app/Contents/Info.json")));
    EXPECT_FALSE(dataLeft(kMailId));
    const auto keychain = platform::Keychain::read(kMailId, kAccount);
    // A failed read alone would also fit a keyring that cannot be reached, so the error has to be
    // "not found".
    EXPECT_TRUE(!keychain.ok() && keychain.error().isNotFound());
    EXPECT_FALSE(QFileInfo::exists(paths::iconPath(QStringLiteral("mail"))));
    EXPECT_FALSE(world.apps().registry().entry(QStringLiteral("mail")));
    EXPECT_TRUE(log.contains(QStringLiteral("app"), QStringLiteral("dockapps: removed mail")));

    // The other dock app is untouched, and its rebuild ran after.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return log.contains(QStringLiteral("app"), QStringLiteral("dockapps: regenerated crm 1.4.0->1.5.0")); },
        20000));
    EXPECT_TRUE(QFileInfo::exists(world.bundlePath(QStringLiteral("CRM.app"))));
}

TEST(DockAppsRemove, ABundleThatStaysKeepsItsEntry)
{
    ManagerWorld world;
    test::LogCapture log;
    ASSERT_TRUE(create(world, QStringLiteral("mail"), QStringLiteral("Mail")));
    writeData(kMailId);
    // No Trash can be made.
    const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
    // Written as a file, so no folder can be created at that path and the bundle cannot be moved.
    ManagerWorld::writeIn(trash, "not a folder");

    EXPECT_EQ(world.ask(QStringLiteral("unpin"), {{"key", "mail"}}), (QJsonObject{{"ok", false}, {"error", "io"}}));
    EXPECT_TRUE(QFileInfo::exists(world.bundlePath(QStringLiteral("Mail.app"))));
    EXPECT_TRUE(world.apps().registry().entry(QStringLiteral("mail")));
    // Web data and desktop entry are still there after the failure, so these must not be deleted
    // until the bundle has really gone. The app stays usable and the removal can be tried again.
    EXPECT_TRUE(dataLeft(kMailId));
    EXPECT_TRUE(QFileInfo::exists(desktopEntry(kMailId)));
    EXPECT_TRUE(log.contains(QStringLiteral("app"), QStringLiteral("dockapps: remove mail failed")));
    // A failed removal has to free the manager too, or whatever is queued behind it would wait
    // forever.
    EXPECT_FALSE(world.apps().busy());
}

TEST(DockAppsRemove, OnlyADockAppsOwnDataIsDeleted)
{
    QTemporaryDir home;
    // There is no ManagerWorld here to redirect the user folders, so this must come before the
    // first write; otherwise the test would write to and delete from the real ones.
    test::isolateUserFolders(home.path());
    // In turn: the host's own id, an id outside the host's prefix, and two with the right prefix
    // but a key that is refused, one for its capital letter and one for its underscore.
    // deleteData() must leave the data of all four.
    for (const QString& id : {QStringLiteral("com.corby.works.nuvarodesktop"), QStringLiteral("org.example.mail"),
                              QStringLiteral("com.corby.works.nuvarodesktop.app.Mail"),
                              QStringLiteral("com.corby.works.nuvarodesktop.app.my_mail")}) {
        writeData(id);
        DockApps::deleteData(id);
        EXPECT_TRUE(dataLeft(id)) << id.toStdString();
    }
    // The counterpart: with a proper id the same call does delete, so the checks above do not pass
    // merely because it does nothing.
    writeData(kMailId);
    DockApps::deleteData(kMailId);
    EXPECT_FALSE(dataLeft(kMailId));
}

TEST(DockAppsRemove, WithoutDefaultKeepsEveryOtherLine)
{
    const QString id = kMailId + QStringLiteral(".desktop");
    const QString type = QStringLiteral("x-scheme-handler/nuvaroapp-mail");
    // When the id is the sole handler, its whole line goes and the group header stays. In a list
    // such as "other.desktop;mail;" just the id and its semicolon go. The third input must come
    // back unchanged, because its matching line is outside [Default Applications].
    const struct {
        QByteArray before;
        QByteArray after;
    } cases[] = {
        {"[Default Applications]\nx-scheme-handler/nuvaroapp-mail=" + id.toUtf8() + "\n", "[Default Applications]\n"},
        {"[Default Applications]\nx-scheme-handler/nuvaroapp-mail=other.desktop;" + id.toUtf8() + ";\n",
         "[Default Applications]\nx-scheme-handler/nuvaroapp-mail=other.desktop;\n"},
        // Another group's line, and another type's, stay.
        {"[Added Associations]\nx-scheme-handler/nuvaroapp-mail=" + id.toUtf8() + "\n[Default Applications]\na=b\n",
         "[Added Associations]\nx-scheme-handler/nuvaroapp-mail=" + id.toUtf8() + "\n[Default Applications]\na=b\n"},
    };
    // Compares whole files, so a lost line or a changed line ending fails as well; the input is
    // printed to tell the cases apart.
    for (const auto& c : cases)
        EXPECT_EQ(ShimBuilder::withoutDefault(c.before, type, id), c.after) << c.before.constData();
}
