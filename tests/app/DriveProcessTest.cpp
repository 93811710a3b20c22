#include "platform/fileprovider/DomainManager.h"
#include "platform/fileprovider/DriveBus.h"
#include "platform/fileprovider/DriveHostLauncher.h"

#include "support/Mounts.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <sys/stat.h>

namespace fp = nuvaro::platform::fp;
using fp::DomainManager;
using fp::ManagerReply;
using nuvaro::test::mountCount;

namespace {

// nuvaro-drive as the application starts it, with its own data and home
// folders and its own bus name on the test session's bus.
struct DriveProcessTest : ::testing::Test {
    QTemporaryDir dir;
    QString busName = QStringLiteral("com.corby.works.nuvarodesktop.Test.p")
        + nuvaro::test::uniqueName(QString()).remove(QLatin1Char('-'));
    QProcess drive;

    void SetUp() override { qputenv("NUVARO_DRIVE_BUS_NAME", busName.toUtf8()); }
    void TearDown() override { stop(false); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("NUVARO_DRIVE_BUS_NAME"), busName);
        env.insert(QStringLiteral("NUVARO_DRIVE_TRUSTED_EXECUTABLE"), QCoreApplication::applicationFilePath());
        return env;
    }
    // Children the test process starts itself (the launcher's) get the
    // same environment.
    void inheritEnvironment() const
    {
        const QProcessEnvironment env = environment();
        for (const QString& name : {QStringLiteral("XDG_DATA_HOME"), QStringLiteral("HOME"),
                                    QStringLiteral("NUVARO_DRIVE_TRUSTED_EXECUTABLE")})
            qputenv(name.toLocal8Bit().constData(), env.value(name).toUtf8());
    }
    void start()
    {
        drive.setProcessEnvironment(environment());
        drive.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        drive.start(QStringLiteral(NUVARO_DRIVE_EXECUTABLE), {});
        ASSERT_TRUE(drive.waitForStarted());
        QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
        ASSERT_TRUE(QTest::qWaitFor([&] { return bus->isServiceRegistered(busName).value(); }, 10000));
    }
    // Ends the process: killed outright, or asked to end as a session's end
    // asks (SIGTERM), falling back to a kill.
    void stop(bool kill = true)
    {
        if (drive.state() == QProcess::NotRunning)
            return;
        if (kill)
            drive.kill();
        else
            drive.terminate();
        if (!drive.waitForFinished(10000)) {
            drive.kill();
            drive.waitForFinished();
        }
        QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !bus->isServiceRegistered(busName).value(); }, 5000));
    }
};

ManagerReply wait(const std::function<void(DomainManager::Completion)>& call)
{
    std::optional<ManagerReply> reply;
    call([&](const ManagerReply& r) { reply = r; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return reply.has_value(); }, 10000));
    return reply.value_or(ManagerReply{ManagerReply::Outcome::NoManager, {}});
}

QList<fp::DomainStatus> list()
{
    std::optional<QList<fp::DomainStatus>> domains;
    DomainManager::listDomains([&](const ManagerReply& reply, const QList<fp::DomainStatus>& value) {
        EXPECT_EQ(reply.outcome, ManagerReply::Outcome::Done);
        domains = value;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return domains.has_value(); }, 10000));
    return domains.value_or(QList<fp::DomainStatus>{});
}

} // namespace

TEST_F(DriveProcessTest, DomainsAreManagedOverTheBusAndSurviveARestart)
{
    start();
    const fp::Domain domain{QStringLiteral("nuvaro-drive"), QStringLiteral("Nuvaro Drive")};
    ASSERT_EQ(wait([&](auto done) { DomainManager::add(domain, done); }).outcome, ManagerReply::Outcome::Done);
    const auto manager = DomainManager::forDomain(domain);
    ASSERT_TRUE(manager);
    ASSERT_EQ(wait([&](auto done) { manager->disconnect(QStringLiteral("Paused from the Nuvaro menu"), true, done); }).outcome,
              ManagerReply::Outcome::Done);

    // Never two hosts for one user's drive: a second one mounts nothing.
    const QString mountPath = dir.filePath(QStringLiteral("home/Nuvaro Drive"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return mountCount(mountPath) == 1; }, 10000));
    QProcess second;
    second.setProcessEnvironment(environment());
    second.start(QStringLiteral(NUVARO_DRIVE_EXECUTABLE), {});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_EQ(mountCount(mountPath), 1);

    // Killed outright, started again: the domain and its pause are there.
    // The dead mount is replaced, not mounted over, even while the kernel
    // still answers a stat of it from its cache.
    struct stat cached {};
    ASSERT_EQ(::stat(QFile::encodeName(mountPath).constData(), &cached), 0);
    stop();
    start();
    QList<fp::DomainStatus> domains = list();
    ASSERT_EQ(domains.size(), 1);
    EXPECT_EQ(domains[0].domain, domain);
    EXPECT_FALSE(domains[0].connected);
    EXPECT_EQ(domains[0].disconnectReason, QStringLiteral("Paused from the Nuvaro menu"));
    EXPECT_EQ(domains[0].mountPath, mountPath);
    ASSERT_EQ(wait([&](auto done) { manager->reconnect(done); }).outcome, ManagerReply::Outcome::Done);
    EXPECT_TRUE(list()[0].connected);
    EXPECT_EQ(mountCount(mountPath), 1);

    // Any other program is refused the removal...
    QProcess other;
    other.start(QStringLiteral("dbus-send"),
                {QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--dest=") + busName,
                 QString::fromLatin1(fp::DriveBus::path),
                 QString::fromLatin1(fp::DriveBus::interface) + QStringLiteral(".RemoveDomain"),
                 QStringLiteral("string:nuvaro-drive")});
    ASSERT_TRUE(other.waitForFinished(10000));
    EXPECT_NE(other.exitCode(), 0);
    EXPECT_TRUE(other.readAllStandardError().contains(fp::DriveBus::fileProviderError));
    EXPECT_EQ(list().size(), 1);

    // ...while the trusted application removes it.
    std::optional<ManagerReply> removed;
    DomainManager::remove(domain, [&](const ManagerReply& reply, const QString&) { removed = reply; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return removed.has_value(); }, 10000));
    EXPECT_EQ(removed->outcome, ManagerReply::Outcome::Done);
    EXPECT_TRUE(list().isEmpty());
    EXPECT_EQ(mountCount(mountPath), 0);
}

TEST_F(DriveProcessTest, ANewHostTakesOverFromOneThatNoLongerAnswers)
{
    if (!QFile::exists(QStringLiteral("/dev/fuse")) || ::geteuid() != 0)
        GTEST_SKIP() << "mounting needs /dev/fuse and root";
    start();
    const fp::Domain domain{QStringLiteral("nuvaro-drive"), QStringLiteral("Nuvaro Drive")};
    ASSERT_EQ(wait([&](auto done) { DomainManager::add(domain, done); }).outcome, ManagerReply::Outcome::Done);
    const QString mountPath = dir.filePath(QStringLiteral("home/Nuvaro Drive"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return mountCount(mountPath) == 1; }, 10000));

    // Stopped, it holds the bus name and the mount, and answers nothing: a
    // reader of the mount waits for it.
    ::kill(pid_t(drive.processId()), SIGSTOP);
    QProcess reader;
    reader.start(QStringLiteral("ls"), {mountPath + QStringLiteral("/new-folder")});
    ASSERT_TRUE(reader.waitForStarted());

    QProcess second;
    second.setProcessEnvironment(environment());
    second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    second.start(QStringLiteral(NUVARO_DRIVE_EXECUTABLE), {});
    ASSERT_TRUE(second.waitForStarted());
    // The stuck host is ended, its waiting reader freed, and the new host
    // serves the drive in its place.
    EXPECT_TRUE(drive.waitForFinished(20000));
    EXPECT_TRUE(reader.waitForFinished(20000));
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bus->servicePid(busName).value() == uint(second.processId()); }, 20000));
    EXPECT_EQ(second.state(), QProcess::Running);
    // The new host takes the name before it detaches the old mount, which
    // the kernel may still answer from its cache; it opens the FUSE device
    // only once that is gone. Wait for that, then for its mount to answer.
    const auto holdsFuseDevice = [&] {
        const QString fds = QStringLiteral("/proc/%1/fd").arg(second.processId());
        for (const QString& fd : QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            if (QFile::symLinkTarget(fds + QLatin1Char('/') + fd) == QLatin1String("/dev/fuse"))
                return true;
        }
        return false;
    };
    EXPECT_TRUE(QTest::qWaitFor(holdsFuseDevice, 30000));
    EXPECT_TRUE(QTest::qWaitFor([&] {
        if (mountCount(mountPath) != 1)
            return false;
        QProcess listing;
        listing.start(QStringLiteral("stat"), {mountPath});
        return listing.waitForFinished(10000) && listing.exitCode() == 0;
    }, 30000));
    EXPECT_EQ(mountCount(mountPath), 1);
    second.terminate();
    EXPECT_TRUE(second.waitForFinished(10000));
}

TEST_F(DriveProcessTest, TheSessionsEndUnmountsTheDrive)
{
    start();
    const fp::Domain domain{QStringLiteral("nuvaro-drive"), QStringLiteral("Nuvaro Drive")};
    ASSERT_EQ(wait([&](auto done) { DomainManager::add(domain, done); }).outcome, ManagerReply::Outcome::Done);
    const QString mountPath = dir.filePath(QStringLiteral("home/Nuvaro Drive"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return mountCount(mountPath) == 1; }, 10000));

    stop(false);
    EXPECT_EQ(drive.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(drive.exitCode(), 0);
    EXPECT_EQ(mountCount(mountPath), 0);
}

std::optional<bool> ensureRunning(fp::DriveHostLauncher& launcher)
{
    std::optional<bool> ready;
    launcher.ensureRunning([&](bool running) { ready = running; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return ready.has_value(); }, 15000));
    return ready;
}

TEST_F(DriveProcessTest, TheLauncherStartsOneHostAndStartsItAgainWhenItDies)
{
    inheritEnvironment();
    fp::DriveHostLauncher launcher(QStringLiteral(NUVARO_DRIVE_EXECUTABLE));
    EXPECT_EQ(ensureRunning(launcher), true);
    EXPECT_EQ(launcher.starts(), 1);
    EXPECT_EQ(ensureRunning(launcher), true);
    EXPECT_EQ(launcher.starts(), 1);

    const qint64 first = launcher.processId();
    ASSERT_GT(first, 0);
    ::kill(pid_t(first), SIGKILL);
    ASSERT_TRUE(QTest::qWaitFor([&] { return launcher.starts() == 2 && launcher.isHostRunning(); }, 15000));
    EXPECT_NE(launcher.processId(), first);
}

TEST_F(DriveProcessTest, TheLauncherReplacesAHostThatNoLongerAnswers)
{
    inheritEnvironment();
    fp::DriveHostLauncher launcher(QStringLiteral(NUVARO_DRIVE_EXECUTABLE));
    launcher.setHealthInterval(std::chrono::milliseconds(500));
    EXPECT_EQ(ensureRunning(launcher), true);
    const qint64 first = launcher.processId();
    ASSERT_GT(first, 0);

    // Stopped, it holds the bus name and answers nothing, as a host whose
    // last thread waits in the kernel does.
    ::kill(pid_t(first), SIGSTOP);
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const qint64 owner = bus->servicePid(busName).value();
        return launcher.starts() == 2 && owner != 0 && owner == launcher.processId();
    }, 30000));
    EXPECT_NE(launcher.processId(), first);
    // The new host ended the stuck one.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ::kill(pid_t(first), 0) != 0 && errno == ESRCH; }, 10000));
}

TEST_F(DriveProcessTest, TheLauncherLeavesARunningHostAloneUntilItEnds)
{
    inheritEnvironment();
    start();
    fp::DriveHostLauncher launcher(QStringLiteral(NUVARO_DRIVE_EXECUTABLE));
    EXPECT_EQ(ensureRunning(launcher), true);
    EXPECT_EQ(launcher.starts(), 0);

    // The host it found ends: the drive is still wanted, so it starts one.
    stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return launcher.starts() == 1 && launcher.isHostRunning(); }, 15000));
}

TEST_F(DriveProcessTest, TheLauncherReportsAHostThatCannotStart)
{
    fp::DriveHostLauncher launcher(dir.filePath(QStringLiteral("no-such-nuvaro-drive")));
    EXPECT_EQ(ensureRunning(launcher), false);
    EXPECT_FALSE(launcher.isHostRunning());
}
