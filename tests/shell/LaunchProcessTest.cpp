// The application started as the desktop starts it: on the page it was
// asked to open, one instance per session, later starts handing their URLs
// over and exiting.
#include "platform/desktop/SingleInstance.h"
#include "support/FakeService.h"
#include "support/TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace nuvaro::test;

namespace {

class Desktop {
public:
    Desktop(const FakeService& service, const QString& instanceName, const QString& home)
    {
        environment_ = QProcessEnvironment::systemEnvironment();
        environment_.insert(QStringLiteral("NUVARO_WEB_APP_URL"), service.baseUrl().toString());
        environment_.insert(QStringLiteral("NUVARO_INSTANCE_NAME"), instanceName);
        // A profile and keychain of its own, away from other tests.
        environment_.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        environment_.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        environment_.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    }

    std::unique_ptr<QProcess> start(const QStringList& arguments) const
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment_);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(QStringLiteral(NUVARO_DESKTOP_PATH), arguments);
        return process;
    }

private:
    QProcessEnvironment environment_;
};

bool requested(const FakeService& service, const QString& path)
{
    return QTest::qWaitFor([&] { return !service.requestsTo(path).isEmpty(); }, 60000);
}

} // namespace

TEST(LaunchProcess, OpensTheAskedPageAndLaterStartsHandTheirUrlsOver)
{
    FakeService service;
    service.on("GET", QStringLiteral("/.*"), [](const FakeRequest&) {
        return FakeReply::raw("<!doctype html><title>Nuvaro Web</title>", "text/html; charset=utf-8");
    });
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString instanceName = uniqueName(QStringLiteral("com.corby.works.nuvarodesktop.test"));
    const Desktop desktop(service, instanceName, home.path());
    const auto link = [&](const char* path) { return service.baseUrl().resolved(QUrl(QString::fromLatin1(path))).toString(); };

    auto first = desktop.start({link("/inbox")});
    ASSERT_TRUE(first->waitForStarted());
    ASSERT_TRUE(requested(service, QStringLiteral("/inbox")));

    // A second start with a link: the running application loads it and the
    // second process ends at once.
    auto second = desktop.start({link("/chat")});
    ASSERT_TRUE(second->waitForFinished(30000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(requested(service, QStringLiteral("/chat")));

    // Without a link it only brings the window back.
    auto third = desktop.start({});
    ASSERT_TRUE(third->waitForFinished(30000));
    EXPECT_EQ(third->exitCode(), 0);

    // The first one opened on the asked page, never on the home page, and
    // keeps running.
    QTest::qWait(500);
    EXPECT_TRUE(service.requestsTo(QStringLiteral("/")).isEmpty());
    EXPECT_EQ(first->state(), QProcess::Running);

    // The desktop's (and a dock-app build's) quit request ends it cleanly.
    QDBusMessage quit = QDBusMessage::createMethodCall(
        instanceName, nuvaro::platform::SingleInstance::applicationPathFor(instanceName),
        QStringLiteral("org.freedesktop.Application"), QStringLiteral("ActivateAction"));
    quit << QStringLiteral("quit") << QVariant::fromValue(QVariantList()) << QVariant::fromValue(QVariantMap());
    EXPECT_EQ(QDBusConnection::sessionBus().call(quit, QDBus::Block, 30000).type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(first->waitForFinished(30000));
    EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first->exitCode(), 0);
    if (!first->waitForFinished(10000)) {
        first->kill();
        first->waitForFinished();
    }
}
