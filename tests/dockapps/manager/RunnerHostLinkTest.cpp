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

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <QDBusConnectionInterface>

#include <cerrno>
#include <csignal>

using namespace nuvaro;
using namespace nuvaro::dockapps;
using namespace std::chrono_literals;

namespace {

// busNameFor() derives the bus name from this, for the link and for the probe that plays the host.
const QString kHostId = QStringLiteral("com.corby.works.nuvarodesktop.test-host");

// Turns the callback into a return value: 0 when the host got the address, an errno value when it
// did not, and -1 when no answer came within 30 s. `wait` is the link's own limit and has to stay
// below those 30 s for its error to be seen.
int openThrough(const RunnerHostLink& link, const QUrl& url, std::chrono::milliseconds wait = 10s)
{
    std::optional<int> result;
    link.opener(wait)(url, [&result](int error) { result = error; });
    (void)QTest::qWaitFor([&] { return result.has_value(); }, 30000);
    return result.value_or(-1);
}

} // namespace

TEST(RunnerHostLink, ARunningHostIsAskedAndAMissingOneStarted)
{
    test::BareSessionBus daemon(true);
    // Processes started from here inherit this, so the probe joins the private bus.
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
    // The sleep leaves a time in which the host runs without its name, so the link has to wait for
    // it. Through exec the probe takes the shell's place and keeps its process id. Its output goes
    // to the log read below.
    ASSERT_TRUE(test::writeFile(host + QStringLiteral("/Contents/MacOS/nuvaro-desktop"),
                                QStringLiteral("#!/bin/sh\nsleep 0.3\nexec '%1' application %2 ignore > '%3'\n")
                                    .arg(probe, name, log)
                                    .toUtf8()));
    // The script was written as a plain file; it cannot be started without the execute permission.
    QFile::setPermissions(host + QStringLiteral("/Contents/MacOS/nuvaro-desktop"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(openThrough(link, request), 0);
    // The 0 above says that the address was handed over. The probe writes its log in its own time,
    // so the test waits for that.
    EXPECT_TRUE(QTest::qWaitFor([&] { return test::fileContents(log).contains("open nuvarodesktop://app-auth"); }, 10000));

    // Running: asked at once, nothing started.
    ASSERT_TRUE(QFile::remove(host + QStringLiteral("/Contents/MacOS/nuvaro-desktop")));
    // The script is gone by now, so a 0 can only come from the host that is already running.
    EXPECT_EQ(openThrough(link, QUrl(QStringLiteral("nuvarodesktop://app-auth?v=1&key=crm"))), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return test::fileContents(log).contains("key=crm"); }, 10000));
    // The host it started, ended by its process id.
    const QDBusReply<uint> pid = bus.interface()->servicePid(name);
    // Must be checked before the kill: a failed reply holds 0, and kill() with 0 signals the whole
    // process group, this test included.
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
    // Starts well and ends at once, so the bus name is never taken.
    ASSERT_TRUE(test::writeFile(host + QStringLiteral("/Contents/MacOS/nuvaro-desktop"), "#!/bin/sh\nexit 0\n"));
    QFile::setPermissions(host + QStringLiteral("/Contents/MacOS/nuvaro-desktop"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    RunnerHostLink link(kHostId, host, bus);
    // ETIMEDOUT, not ENOENT: the start itself worked and only the name failed to appear within the
    // 300 ms.
    EXPECT_EQ(openThrough(link, QUrl(QStringLiteral("nuvarodesktop://app-auth")), 300ms), ETIMEDOUT);
}

// Links and "Open Nuvaro Desktop": a running host gets them, else the host
// is started (with the link), else the link goes to the browser.
TEST(RunnerHostLink, LinksAndTheHostGoToTheHostFirst)
{
    test::BareSessionBus daemon(true);
    QDBusConnection bus = QDBusConnection::connectToBus(daemon.address(), QStringLiteral("runner"));
    QTemporaryDir dir;
    const QString host = dir.filePath(QStringLiteral("Nuvaro Desktop.app"));
    const QString executable = host + QStringLiteral("/Contents/MacOS/nuvaro-desktop");
    ASSERT_TRUE(QDir().mkpath(host + QStringLiteral("/Contents/MacOS")));
    const QString args = dir.filePath(QStringLiteral("args"));
    // Adds a line with its arguments at each start, so the file shows both how often and with what
    // the host was started.
    ASSERT_TRUE(test::writeFile(executable, QStringLiteral("#!/bin/sh\necho \"started $*\" >> '%1'\n").arg(args).toUtf8()));
    QFile::setPermissions(executable, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QUrl link(QStringLiteral("https://app.nuvaro.test/docs/1?a=b"));
    QList<QUrl> elsewhere;
    auto toBrowser = [&elsewhere](const QUrl& url) { elsewhere.append(url); };
    // Blocks until the task is done, which also keeps a temporary link object, as used further
    // down, alive for the whole call.
    auto run = [](QCoro::Task<> task) { QCoro::waitFor(std::move(task)); };

    // Not running: started, with the link, and then without.
    const RunnerHostLink link1(kHostId, host, bus);
    run(link1.openInHost(link, QStringLiteral("tok"), toBrowser));
    run(link1.openHostApp(QStringLiteral("tok")));
    // The scripts run on their own after the calls return, so both lines have to be waited for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return test::fileContents(args).count("started") == 2; }, 10000));
    // The link is the only argument and "tok" does not appear among them. The second line ends in
    // a space because echo was given an empty "$*".
    EXPECT_EQ(test::fileContents(args), QByteArray("started ") + link.toEncoded() + "\nstarted \n");
    EXPECT_TRUE(elsewhere.isEmpty());

    // No host to start: the browser.
    run(RunnerHostLink(kHostId, QString(), bus).openInHost(link, QString(), toBrowser));
    // With no link to pass on, this has nothing for the browser, so the list below keeps a single
    // entry.
    run(RunnerHostLink(kHostId, QString(), bus).openHostApp(QString()));
    EXPECT_EQ(elsewhere, QList<QUrl>{link});

    // Running: it gets both, nothing else is started.
    QProcess probe;
    // This test does not change its own environment, so the probe is told the private bus address
    // here.
    probe.setProcessEnvironment([&] {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), daemon.address());
        return env;
    }());
    probe.start(test::toolPath(QStringLiteral("nuvaro-test-probe")),
                {QStringLiteral("application"), platform::SingleInstance::busNameFor(kHostId), QStringLiteral("obey")});
    // The "ready" line must come before the host is asked. Otherwise the link might find no one on
    // the bus and run the script again.
    ASSERT_TRUE(probe.waitForReadyRead(10000));
    ASSERT_TRUE(probe.readLine().startsWith("ready"));
    run(link1.openInHost(link, QStringLiteral("tok"), toBrowser));
    run(link1.openHostApp(QStringLiteral("tok")));
    QByteArray said;
    EXPECT_TRUE(QTest::qWaitFor([&] {
        probe.waitForReadyRead(100);
        // Output may arrive in pieces, so it is collected until the word is complete. "activated"
        // belongs to the second call, and the line for the link is looked for once it has come.
        said += probe.readAll();
        return said.contains("activated");
    }, 10000));
    EXPECT_TRUE(said.contains("open " + link.toEncoded())) << said.constData();
    // Still the two starts from the beginning, and still one address in the browser's list: the
    // running host took both calls.
    EXPECT_EQ(test::fileContents(args).count("started"), 2);
    EXPECT_EQ(elsewhere.size(), 1);
    probe.kill();
    // Lets the process end before its QProcess object is destroyed.
    probe.waitForFinished();
}

TEST(RunnerHostLink, EmailLoginReturnsToTheStartPage)
{
    qputenv("NUVARO_WEB_APP_URL", "https://app.nuvaro.test/");
    // `next` holds the path and query without the host, percent-encoded. Were the "&" before
    // tab=won not written as %26, it would end `next` early and tab would become a parameter of
    // the login page.
    EXPECT_EQ(emailLoginUrl(QUrl(QStringLiteral("https://app.nuvaro.test/crm/deals?standalone=1&tab=won"))),
              QUrl(QStringLiteral("https://app.nuvaro.test/login?standalone=1&next=%2Fcrm%2Fdeals%3Fstandalone%3D1%26tab%3Dwon")));
    // The login page gets standalone=1 even when the start address has no query.
    EXPECT_EQ(emailLoginUrl(QUrl(QStringLiteral("https://app.nuvaro.test/crm"))),
              QUrl(QStringLiteral("https://app.nuvaro.test/login?standalone=1&next=%2Fcrm")));
}
