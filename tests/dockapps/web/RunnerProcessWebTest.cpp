// A dock app built from this build's host bundle, started as the desktop
// starts it: one copy per session, and a bundle whose seal is broken ends
// with status 1 before any window of its own.
#include "dockapps/DockApps.h"
#include "dockapps/RunnerMode.h"
#include "platform/Defaults.h"
#include "platform/desktop/Keychain.h"
#include "dockapps/ShimBuilder.h"
#include "platform/desktop/AppBundle.h"
#include "platform/desktop/SingleInstance.h"
#include "shell/WebTestSupport.h"
#include "support/TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace nuvaro;
using namespace nuvaro::dockapps;

namespace {

// A key of this test's own (tests run side by side on one bus).
QString uniqueKey(const char* prefix)
{
    return test::uniqueName(QLatin1String(prefix)).toLower().remove(QLatin1Char('_')).left(30);
}

// The dock app "Mail" on the fake web app's /mail, built by host 1.0.
ShimBuilder::Spec mailSpec(test::FakeWebApp& web, const QString& hostBundleId, const QString& hostPath)
{
    ShimBuilder::Spec spec;
    spec.key = uniqueKey("m");
    spec.label = QStringLiteral("Mail");
    spec.startUrl = web.appUrl(QStringLiteral("/mail"));
    spec.startUrl.setQuery(QStringLiteral("standalone=1"));
    spec.hostVersion = QStringLiteral("1.0");
    spec.hostBundleId = hostBundleId;
    spec.hostPath = hostPath;
    return spec;
}

} // namespace

TEST(RunnerProcess, OneCopyPerSessionAndABrokenSealEndsWithStatusOne)
{
    QTemporaryDir dir;
    test::isolateUserFolders(dir.filePath(QStringLiteral("home")));
    test::FakeWebApp web;
    const QString host = QStringLiteral(NUVARO_HOST_BUNDLE);
    // A host that is not installed: the copy waits on its placeholder.
    const ShimBuilder::Spec spec =
        mailSpec(web, QStringLiteral("com.corby.works.nuvarodesktop.nowhere"), dir.filePath(QStringLiteral("nowhere")));
    ASSERT_TRUE(isValidKey(spec.key)) << spec.key.toStdString();
    const QString bundle = dir.filePath(QStringLiteral("Apps/Mail.app"));
    ASSERT_EQ(ShimBuilder::build(spec, host, bundle), std::nullopt);
    const QString executable = platform::bundles::executableIn(bundle);
    const QString name = platform::SingleInstance::busNameFor(bundleIdFor(spec.key));
    const auto owned = [&] { return QDBusConnection::sessionBus().interface()->isServiceRegistered(name).value(); };

    QProcess first;
    first.start(executable, {});
    ASSERT_TRUE(QTest::qWaitFor(owned, 60000));
    // A second start hands over to the first and ends.
    QProcess second;
    second.start(executable, {});
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);
    first.terminate();
    ASSERT_TRUE(first.waitForFinished(30000));
    EXPECT_EQ(first.exitCode(), 0);

    // A file changed after sealing: refused, with status 1 once the alert
    // is gone (here: ended), and never the session's copy.
    ASSERT_TRUE(test::writeFile(bundle + QStringLiteral("/Contents/Resources/AppIcon.svg"), "changed"));
    QProcess broken;
    broken.start(executable, {});
    ASSERT_TRUE(broken.waitForStarted(10000));
    QTest::qWait(3000);
    EXPECT_FALSE(owned());
    broken.terminate();
    ASSERT_TRUE(broken.waitForFinished(30000));
    EXPECT_EQ(broken.exitCode(), 1);
}

// The whole handoff: a host in this process (its manager behind its bus
// name, signed in against the fake service) and a dock app built from the
// host bundle, started without a sign-in.
TEST(RunnerProcess, ADockAppSignsInThroughTheHostAndTheHostsSignOutRevokesIt)
{
    QTemporaryDir dir;
    test::isolateUserFolders(dir.filePath(QStringLiteral("home")));
    test::FakeWebApp web;
    web.page(QStringLiteral("/mail"), QStringLiteral("<!doctype html><title>Mail</title>"));
    const QString code = QStringLiteral("SplxlOBeZQQYbYS6WxSbIA-0123456789abcdefghij");
    web.service().onRpc(QStringLiteral("desktop_app_handoff_begin"),
                        test::FakeReply::json(QJsonObject{{"success", true}, {"code", code}}));
    web.service().onRpc(QStringLiteral("desktop_app_handoff_redeem"), [code](const test::FakeRequest& request) {
        if (request.json.toObject().value(QLatin1String("p_code")).toString() != code)
            return test::FakeReply::json(QJsonObject{{"success", false}}, 400);
        return test::FakeReply::json(QJsonObject{{"accessToken", "app-acc"},
                                                 {"refreshToken", "app-ref"},
                                                 {"userData", QJsonObject{{"id", "u1"}}}});
    });
    web.service().onRpc(QStringLiteral("desktop_app_handoff_revoke"), test::FakeReply::json(QJsonObject{}));
    // The service by its address: only the web views map the test hosts.
    qputenv("NUVARO_API_BASE", web.service().baseUrl().toString().toUtf8());

    // The host: its bundle's identifier, its bus name, its manager.
    const QString hostId = QStringLiteral("com.corby.works.nuvarodesktop.") + uniqueKey("h");
    ASSERT_TRUE(isHostBundleId(hostId)) << hostId.toStdString();
    const QString hostBundle = dir.filePath(QStringLiteral("Host.app"));
    ASSERT_TRUE(QDir().mkpath(hostBundle + QStringLiteral("/Contents")));
    ASSERT_TRUE(test::writeFile(hostBundle + QStringLiteral("/Contents/Info.json"),
                                QJsonDocument(QJsonObject{{"CFBundleIdentifier", hostId}}).toJson()));
    platform::Defaults defaults(dir.filePath(QStringLiteral("host-defaults.json")));
    DockApps::Environment environment;
    environment.hostAppPath = QStringLiteral(NUVARO_HOST_BUNDLE);
    environment.hostBundleId = hostId;
    environment.defaults = &defaults;
    DockApps apps(environment);
    apps.isSignedIn = [] { return true; };
    apps.token = []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("host-token"); };
    platform::SingleInstance hostName(platform::SingleInstance::busNameFor(hostId));
    ASSERT_EQ(hostName.start({}), platform::SingleInstance::Outcome::Primary);
    QObject::connect(&hostName, &platform::SingleInstance::urlsOpened,
                     [&apps](const QList<QUrl>& urls, const QString& sender) { apps.handleAuthURL(urls.value(0), sender); });

    // The dock app, built and registered as the host does.
    const ShimBuilder::Spec spec = mailSpec(web, hostId, hostBundle);
    DockAppEntry entry;
    entry.key = spec.key;
    entry.label = spec.label;
    entry.fileName = QStringLiteral("Mail.app");
    entry.startUrl = spec.startUrl.toString();
    entry.hostVersion = spec.hostVersion;
    ASSERT_EQ(ShimBuilder::build(spec, QStringLiteral(NUVARO_HOST_BUNDLE), entry.path()), std::nullopt);
    apps.registry().setEntry(entry.key, entry);
    apps.sessionChanged(QStringLiteral(R"({"accessToken":"host-token"})"), QStringLiteral("host-token"));

    QProcess app;
    app.start(platform::bundles::executableIn(entry.path()), {});
    const auto requests = [&](const char* path) { return web.service().requestsTo(QLatin1String(path)).size(); };
    EXPECT_TRUE(QTest::qWaitFor([&] { return requests("/rpc/desktop_app_handoff_begin") == 1; }, 60000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return requests("/rpc/desktop_app_handoff_redeem") == 1; }, 30000));
    // Signed in: its own keychain item holds the dock app's sign-in.
    const auto stored = [&] {
        const auto value = platform::Keychain::read(bundleIdFor(spec.key), QStringLiteral("nuvaro_auth_tokens"));
        return value.ok() && value.value().contains(QLatin1String("app-acc"));
    };
    EXPECT_TRUE(QTest::qWaitFor(stored, 30000));
    const test::FakeRequest begin = web.service().requestsTo(QStringLiteral("/rpc/desktop_app_handoff_begin")).value(0);
    EXPECT_EQ(begin.bearer, QStringLiteral("host-token"));

    // The host signs out: every dock-app sign-in of the user is revoked.
    apps.sessionChanged(std::nullopt, std::nullopt);
    EXPECT_TRUE(QTest::qWaitFor([&] { return requests("/rpc/desktop_app_handoff_revoke") == 1; }, 10000));
    app.terminate();
    EXPECT_TRUE(app.waitForFinished(30000));
}
