// The launch and the sign-in hook drive the drive: the sign-in restored from
// the keychain is applied at the end of launching, every later change
// reaches the shared session file the drive process reads, and storage
// status starts asking the service for the quota.
#include "WebTestSupport.h"

#include "common/SharedSession.h"
#include "shell/AppDelegate.h"
#include "shell/BrowserWindowController.h"
#include "status/DriveSync.h"
#include "status/StorageStatus.h"

#include "support/TestEnvironment.h"

#include <QApplication>
#include <QEvent>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <optional>

using namespace nuvaro;
using namespace nuvaro::test;
using nuvaro::common::SharedSession;

namespace {

// Whether storage status had started when the first web window showed.
class FirstWindowShown : public QObject {
public:
    FirstWindowShown() { qApp->installEventFilter(this); }
    ~FirstWindowShown() override { qApp->removeEventFilter(this); }
    std::optional<bool> storageStarted;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && !storageStarted && qobject_cast<shell::BrowserWindowController*>(watched))
            storageStarted = status::StorageStatus::shared().started();
        return false;
    }
};

void withoutDriveHost()
{
    // No drive host here: the domain's registration fails and is only
    // logged; the session file is what the drive process reads.
    qputenv("NUVARO_DRIVE_BUS_NAME", uniqueName(QStringLiteral("com.corby.works.nuvarodesktop.Test")).remove(QLatin1Char('-')).toUtf8());
    qputenv("NUVARO_DRIVE_EXECUTABLE", "/nonexistent/nuvaro-drive");
}

} // namespace

TEST(DriveWiringWeb, TheSignInRestoredAtLaunchAndItsChangesReachTheDrive)
{
    withoutDriveHost();
    FakeWebApp web;
    web.page(QStringLiteral("/"), QStringLiteral("<!doctype html><title>Nuvaro Web</title>"));
    // Service calls of the application go to the fake by address (no name
    // lookup).
    qputenv("NUVARO_API_BASE", QStringLiteral("https://127.0.0.1:%1/").arg(web.port()).toUtf8());
    const QString first = QStringLiteral(R"({"accessToken":"tok-1","userData":{"id":"U1"}})");
    {
        auto delegate = web.makeDelegate(QStringLiteral("first"));
        delegate->applicationWillFinishLaunching();
        ASSERT_TRUE(seedSignIn(*delegate, first));
        ASSERT_TRUE(waitFor([] { return SharedSession::read().has_value(); }));
        EXPECT_EQ(SharedSession::read()->userId, QStringLiteral("u1"));
        EXPECT_EQ(SharedSession::read()->accessToken, QStringLiteral("tok-1"));
    }
    SharedSession::clear();

    // A new launch: the store reports nothing, the end of launching applies
    // what the keychain holds.
    auto delegate = web.makeDelegate(QStringLiteral("second"));
    delegate->applicationWillFinishLaunching();
    EXPECT_FALSE(SharedSession::read());
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(waitFor([] { return SharedSession::read().has_value(); }));
    EXPECT_EQ(SharedSession::read()->accessToken, QStringLiteral("tok-1"));
    EXPECT_FALSE(delegate->isDrivePaused());

    // Storage status asks for the quota with the page's or keychain's token.
    const QString quotaPath = QStringLiteral("/rpc/files_user_quota_status");
    ASSERT_TRUE(waitFor([&] { return !web.service().requestsTo(quotaPath).isEmpty(); }));
    EXPECT_EQ(web.service().requestsTo(quotaPath).first().bearer, QStringLiteral("tok-1"));
}

// A new user launches signed out and signs in on the page: storage status,
// started before the main window, asks for the quota again with the new
// sign-in, so the usage shows (not just "Storage").
TEST(DriveWiringWeb, StorageStartsBeforeTheMainWindowAndAsksAgainOnSignIn)
{
    withoutDriveHost();
    FakeWebApp web;
    web.page(QStringLiteral("/"), QStringLiteral("<!doctype html><title>Nuvaro Web</title>"));
    qputenv("NUVARO_API_BASE", QStringLiteral("https://127.0.0.1:%1/").arg(web.port()).toUtf8());
    web.service().onRpc(QStringLiteral("files_user_quota_status"),
                        FakeReply::json(QJsonObject{{QStringLiteral("used_bytes"), qint64(1) << 30},
                                                    {QStringLiteral("quota_bytes"), qint64(4) << 30}}));
    FirstWindowShown shown;
    auto delegate = web.makeDelegate();
    delegate->applicationWillFinishLaunching();
    delegate->applicationDidFinishLaunching();
    EXPECT_EQ(shown.storageStarted, std::optional<bool>(true));
    status::StorageStatus& storage = status::StorageStatus::shared();
    EXPECT_EQ(status::StorageStatus::usageText(storage.quota()), QStringLiteral("Storage"));

    ASSERT_TRUE(seedSignIn(*delegate, QStringLiteral(R"({"accessToken":"tok-2","userData":{"id":"U2"}})")));
    const QString quotaPath = QStringLiteral("/rpc/files_user_quota_status");
    ASSERT_TRUE(waitFor([&] { return storage.quota().has_value(); }));
    EXPECT_EQ(web.service().requestsTo(quotaPath).last().bearer, QStringLiteral("tok-2"));
    EXPECT_EQ(storage.quota(), (status::StorageStatus::Quota{qint64(1) << 30, qint64(4) << 30}));
}
