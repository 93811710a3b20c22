// The updater in the application's launch: started by the normal application,
// logged through the updater log, checked from the application menu, and its
// verified package handed to the desktop only while it still verifies.
#include "WebTestSupport.h"

#include "platform/Defaults.h"
#include "platform/desktop/DesktopNotifications.h"
#include "platform/update/Ed25519.h"
#include "platform/update/Updater.h"
#include "platform/update/UpdaterNotifications.h"
#include "shell/AppDelegate.h"
#include "shell/AppMenus.h"
#include "support/DunstControl.h"
#include "support/LogCapture.h"
#include "support/NotificationServerTurn.h"
#include "support/TestEnvironment.h"

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QMutex>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace nuvaro;
using namespace nuvaro::test;
using platform::Ed25519;

namespace {

// Builds a feed with one item. Length and signature are both computed from `bytes`, so a test that
// lets the package be downloaded must serve exactly those bytes at `package`. All five values go
// into one arg() call, which fills the markers in a single pass: a percent escape in the encoded
// address, such as %20, is not taken for a marker.
QByteArray feedWith(const QString& version, const QUrl& package, const QByteArray& bytes, const QByteArray& secretKey)
{
    return QStringLiteral("<?xml version=\"1.0\"?><rss version=\"2.0\" xmlns:n=\"%1\"><channel><title>t</title>"
                          "<link>https://nuvaro.example/download</link><item><n:version>%2</n:version>"
                          "<enclosure url=\"%3\" length=\"%4\" n:edSignature=\"%5\"/></item></channel></rss>")
        .arg(QString::fromLatin1(platform::Appcast::kNamespace), version, package.toString(QUrl::FullyEncoded),
             QString::number(bytes.size()), QString::fromLatin1(Ed25519::sign(bytes, secretKey).toBase64()))
        .toUtf8();
}

// Only the lines logged under "app", so output from other categories cannot upset the checks for
// an empty log.
QStringList appLines(const LogCapture& log) { return log.messages(QStringLiteral("app")); }

// The updater's notifications go to the session's one notification server,
// which other test processes count and click: these tests take their turn on
// it and close what they showed.
class UpdaterLaunch : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test shows notifications
    // without holding the turn.
    void SetUp() override { ASSERT_TRUE(turn_.held()); }
    // Runs before the fixture's members are destroyed, so the notifications are closed while the
    // turn is still held.
    void TearDown() override { dunstctl({QStringLiteral("close-all")}); }

    // GoogleTest builds a new fixture for each test, so the turn is taken per test and lasts until
    // the fixture is destroyed.
    NotificationServerTurn turn_;
};

} // namespace

TEST_F(UpdaterLaunch, TheHostStartsTheUpdaterLogsWhatItFindsAndTheMenuChecksAgain)
{
    FakeWebApp web;
    web.page(QStringLiteral("/"), QStringLiteral("<!doctype html><title>home</title>"));
    const Ed25519::KeyPair keys = Ed25519::generate();
    // A .deb file is an ar archive and begins with this 8-byte mark. The rest is filler, 4008
    // bytes in all.
    const QByteArray package = QByteArray("!<arch>\n") + QByteArray(4000, 'd');
    const QUrl base(QStringLiteral("https://127.0.0.1:%1/").arg(web.port()));
    // Guards feed, which the request handler reads and the test replaces further down while the
    // server is running.
    QMutex mutex;
    QByteArray feed = feedWith(QStringLiteral("99.1"), base.resolved(QUrl(QStringLiteral("/dl/p.deb"))), package,
                               keys.secretKey);
    // Captures feed by reference and reads it at each request, so a new feed takes effect from the
    // next fetch.
    web.service().on("GET", QStringLiteral("/appcast.xml"), [&](const FakeRequest&) {
        QMutexLocker lock(&mutex);
        return FakeReply::raw(feed, "application/rss+xml");
    });
    web.service().on("GET", QStringLiteral("/dl/p.deb"), [&](const FakeRequest&) { return FakeReply::raw(package); });
    // Both variables are set before the delegate is made and launched, because the launch starts
    // the updater.
    qputenv("NUVARO_UPDATE_FEED_URL", base.resolved(QUrl(QStringLiteral("/appcast.xml"))).toString().toUtf8());
    qputenv("NUVARO_UPDATE_PUBLIC_KEY", keys.publicKey.toBase64());

    // Capturing begins before the launch so that the lines of the first automatic check are not
    // missed.
    LogCapture log;
    auto delegate = web.makeDelegate();
    delegate->applicationWillFinishLaunching();
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(delegate->updater()->isStarted());
    // The first automatic check runs at once.
    ASSERT_TRUE(waitFor([&] { return appLines(log).contains(QStringLiteral("update available: 99.1")); }))
        << appLines(log).join(u'\n').toStdString();

    // "Check for Updates…" sits under "About" and asks the updater again.
    const QList<QAction*> bar = delegate->mainController()->menuBar()->actions();
    const QList<QAction*> items = bar.first()->menu()->actions();
    // Fatal, because items[1] is read next.
    ASSERT_GE(items.size(), 2);
    EXPECT_EQ(items[1]->text(), QStringLiteral("Check for Updates…"));
    {
        QMutexLocker lock(&mutex);
        // The package and its signature stay valid. Only the version drops from 99.1 to 1, so the
        // silence checked below comes from the version and not from a rejected item.
        feed = feedWith(QStringLiteral("1"), base.resolved(QUrl(QStringLiteral("/dl/p.deb"))), package,
                        keys.secretKey);
    }
    // Removes the "update available" line of the first check, so the final check for an empty log
    // covers only the second one.
    log.clear();
    QSignalSpy finished(delegate->updater(), &platform::Updater::checkFinished);
    const qsizetype fetched = web.service().requestsTo(QStringLiteral("/appcast.xml")).size();
    items[1]->trigger();
    // wait() sees only signals sent after it is called, so the count is looked at first in case
    // the check has already finished. The spy is created before the trigger for the same reason.
    ASSERT_TRUE(finished.count() > 0 || finished.wait(20000));
    // The menu item must cause exactly one more fetch; a second answer without a request would
    // fail here.
    EXPECT_EQ(web.service().requestsTo(QStringLiteral("/appcast.xml")).size(), fetched + 1);
    // Nothing newer: silent.
    EXPECT_TRUE(appLines(log).isEmpty()) << appLines(log).join(u'\n').toStdString();
}

TEST_F(UpdaterLaunch, WithoutASigningKeyTheLaunchGoesOnAndTheCheckSaysWhy)
{
    FakeWebApp web;
    web.page(QStringLiteral("/"), QStringLiteral("<!doctype html><title>home</title>"));
    // The environment belongs to the whole process, so a key set by an earlier test has to be
    // removed before the launch.
    qunsetenv("NUVARO_UPDATE_PUBLIC_KEY");
    LogCapture log;
    auto delegate = web.makeDelegate();
    delegate->applicationWillFinishLaunching();
    delegate->applicationDidFinishLaunching();
    // The failed start of the updater is logged but does not stop the launch.
    EXPECT_TRUE(delegate->launched());
    EXPECT_FALSE(delegate->updater()->isStarted());
    EXPECT_TRUE(log.contains(QStringLiteral("app"), QStringLiteral("updater failed to start: No update signing key")))
        << appLines(log).join(u'\n').toStdString();

    QSignalSpy finished(delegate->updater(), &platform::Updater::checkFinished);
    delegate->menus()->action(QStringLiteral("Check for Updates…"))->trigger();
    ASSERT_TRUE(finished.count() > 0 || finished.wait(20000));
    // The space after 4001 ends the number, so a longer code such as 40012 would not match.
    EXPECT_TRUE(log.contains(QStringLiteral("app"), QStringLiteral("update check failed: nuvaro.updater 4001 ")))
        << appLines(log).join(u'\n').toStdString();
    // The user reads that this build has no updates, not the log's words.
    QJsonObject shown;
    // dunst moves a notification into its history when it is closed. Each round therefore closes
    // whatever is showing and then searches the history, until the notification has arrived.
    EXPECT_TRUE(waitFor([&] {
        dunstctl({QStringLiteral("close-all")});
        shown = dunstHistoryEntry(QStringLiteral("Updates are not set up"));
        return !shown.isEmpty();
    }));
    EXPECT_EQ(dunstField(shown, "body"),
              QStringLiteral("This build of Nuvaro Desktop does not get updates. Download new versions from the "
                             "Nuvaro website."));
}

// Uses the updater and its notifications directly, without a delegate. The item is filled in by
// hand, so no feed needs to be served.
TEST_F(UpdaterLaunch, AVerifiedPackageIsHandedOverOnlyWhileItStillVerifies)
{
    FakeWebApp web;
    const Ed25519::KeyPair keys = Ed25519::generate();
    const QByteArray package = QByteArray("!<arch>\n") + QByteArray(4000, 'd');
    QTemporaryDir dir;
    platform::Defaults defaults(dir.filePath(QStringLiteral("d.json")));
    platform::Updater::Options options;
    options.feedUrl = QUrl(QStringLiteral("https://127.0.0.1:%1/appcast.xml").arg(web.port()));
    options.publicKeyBase64 = keys.publicKey.toBase64();
    // The options hold a plain pointer, so defaults is declared before the updater and, as locals
    // are destroyed in reverse order, outlives it.
    options.defaults = &defaults;
    options.downloadDir = dir.filePath(QStringLiteral("updates"));
    platform::Updater updater(options);
    platform::DesktopNotifications center;
    platform::UpdaterNotifications notices(updater, center);

    const QString path = dir.filePath(QStringLiteral("nuvaro-desktop_2.0.deb"));
    ASSERT_TRUE(writeFile(path, package));
    platform::AppcastItem item;
    item.version = item.displayVersion = QStringLiteral("2.0");
    // Length and signature describe the original bytes and stay as they are when the file is
    // changed below.
    item.packageLength = package.size();
    item.signature = Ed25519::sign(package, keys.secretKey);
    item.releasePage = QUrl(QStringLiteral("https://nuvaro.example/download"));

    // Collects the addresses opened for these two schemes: file for the package, https for the
    // release page.
    DesktopOpens opens({QStringLiteral("file"), QStringLiteral("https")});
    notices.showUpdateReady(item, path);
    EXPECT_TRUE(notices.perform(QStringLiteral("install")));
    EXPECT_EQ(opens.urls, QList<QUrl>{QUrl::fromLocalFile(path)});

    // Changed after its check: deleted, never handed over.
    QByteArray changed = package;
    // Byte 20 lies in the filler after the 8-byte mark, so a 'd' becomes 'X' and the size stays
    // 4008. A check of the length alone would not notice it.
    changed[20] = 'X';
    ASSERT_TRUE(writeFile(path, changed));
    opens.urls.clear();
    // The notice is not shown again, so the refusal shows that the file is verified when the
    // action is performed, not just when the notice appears.
    EXPECT_FALSE(notices.perform(QStringLiteral("install")));
    EXPECT_TRUE(opens.urls.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(path));

    // Without automatic downloads the download page opens.
    notices.showUpdateAvailable(item);
    EXPECT_TRUE(notices.perform(QStringLiteral("download")));
    // The list was cleared before the refused install, so the release page must be the one address
    // opened since.
    EXPECT_EQ(opens.urls, QList<QUrl>{item.releasePage});
}
