// How a dock app reaches its host: over the bus to a running host, else by
// starting it; and the e-mail sign-in page.
#include "dockapps/RunnerHostLink.h"
#include "platform/desktop/SingleInstance.h"
#include "support/BareSessionBus.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <QDBusConnectionInterface>

#include <cerrno>
#include <csignal>

using namespace nuvaro;
using namespace nuvaro::dockapps;
using namespace std::chrono_literals;

namespace {

const QString kHostId = QStringLiteral("com.corby.works.nuvarodesktop.test-host");

int openThrough(const RunnerHostLink& link, const QUrl& url, std::chrono::milliseconds wait = 10s)
{
    std::optional<int> result;
    link.opener(wait)(url, [&result](int error) { result = error; });
    QTest::qWaitFor([&] { return result.has_value(); }, 30000);
    return result.value_or(-1);
}

// The lines "open <url>" a probe printed so far.
QStringList opened(QProcess& probe)
{
    QStringList lines;
    probe.waitForReadyRead(2000);
    for (const QByteArray& line : probe.readAll().split('\n')) {
        if (line.startsWith("open "))
            lines.append(QString::fromUtf8(line.mid(5)));
    }
    return lines;
}

} // namespace

TEST(RunnerHostLink, ARunningHostIsAskedAndAMissingOneStarted)
{
    test::BareSessionBus daemon(true);
    qputenv("DBUS_SESSION_BUS_ADDRESS", daemon.address().toUtf8());
    QDBusConnection bus = QDBusConnection::connectToBus(daemon.address(), QStringLiteral("runner"));
    QTemporaryDir dir;
    const QString host = dir.filePath(QStringLiteral("Nuvaro Desktop.app"));
    ASSERT_TRUE(QDir().mkpath(host + QStringLiteral("/Contents/MacOS")));
    const QString probe = test::toolPath(QStringLiteral("nuvaro-test-probe"));
    const QString name = platform::SingleInstance::busNameFor(kHostId);
    const QUrl request(QStringLiteral("nuvarodesktop://app-auth?v=1&key=mail"));
    RunnerHostLink link(kHostId, host, bus);
    EXPECT_EQ(link.busName(), name);

    // Not running, nothing to start.
    EXPECT_EQ(openThrough(link, request), ENOENT);

    // Started: its executable takes the name a moment later, then is asked.
    const QString log = dir.filePath(QStringLiteral("host.log"));
    ASSERT_TRUE(test::writeFile(host + QStringLiteral("/Contents/MacOS/nuvaro-desktop"),
                                QStringLiteral("#!/bin/sh\nsleep 0.3\nexec '%1' application %2 ignore > '%3'\n")
                                    .arg(probe, name, log)
                                    .toUtf8()));
    QFile::setPermissions(host + QStringLiteral("/Contents/MacOS/nuvaro-desktop"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(openThrough(link, request), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return test::fileContents(log).contains("open nuvarodesktop://app-auth"); }, 10000));

    // Running: asked at once, nothing started.
    ASSERT_TRUE(QFile::remove(host + QStringLiteral("/Contents/MacOS/nuvaro-desktop")));
    EXPECT_EQ(openThrough(link, QUrl(QStringLiteral("nuvarodesktop://app-auth?v=1&key=crm"))), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return test::fileContents(log).contains("key=crm"); }, 10000));
    // The host it started, ended by its process id.
    const QDBusReply<uint> pid = bus.interface()->servicePid(name);
    ASSERT_TRUE(pid.isValid());
    ::kill(pid_t(pid.value()), SIGTERM);
}

TEST(RunnerHostLink, AHostThatNeverTakesItsNameTimesOut)
{
    test::BareSessionBus daemon(true);
    QDBusConnection bus = QDBusConnection::connectToBus(daemon.address(), QStringLiteral("runner"));
    QTemporaryDir dir;
    const QString host = dir.filePath(QStringLiteral("Nuvaro Desktop.app"));
    ASSERT_TRUE(QDir().mkpath(host + QStringLiteral("/Contents/MacOS")));
    ASSERT_TRUE(test::writeFile(host + QStringLiteral("/Contents/MacOS/nuvaro-desktop"), "#!/bin/sh\nexit 0\n"));
    QFile::setPermissions(host + QStringLiteral("/Contents/MacOS/nuvaro-desktop"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    RunnerHostLink link(kHostId, host, bus);
    EXPECT_EQ(openThrough(link, QUrl(QStringLiteral("nuvarodesktop://app-auth")), 300ms), ETIMEDOUT);
}

TEST(RunnerHostLink, EmailLoginReturnsToTheStartPage)
{
    qputenv("NUVARO_WEB_APP_URL", "https://app.nuvaro.test/");
    EXPECT_EQ(emailLoginUrl(QUrl(QStringLiteral("https://app.nuvaro.test/crm/deals?standalone=1&tab=won"))),
              QUrl(QStringLiteral("https://app.nuvaro.test/login?standalone=1&next=%2Fcrm%2Fdeals%3Fstandalone%3D1%26tab%3Dwon")));
    EXPECT_EQ(emailLoginUrl(QUrl(QStringLiteral("https://app.nuvaro.test/crm"))),
              QUrl(QStringLiteral("https://app.nuvaro.test/login?standalone=1&next=%2Fcrm")));
}
