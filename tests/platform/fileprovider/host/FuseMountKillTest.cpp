#include "DriveFileSystemFixture.h"

#include "platform/fileprovider/host/ConnectionKeeper.h"
#include "platform/fileprovider/host/FuseMount.h"

#include "support/Mounts.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <poll.h>
#include <string>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace nuvaro::test;
using fp::host::FuseMount;

namespace {

// This test runs itself a second time, as the host it kills: the host's
// side runs when this variable is set.
constexpr char kHostRole[] = "NUVARO_TEST_KILLED_HOST";

// The parent's side talks to the host's side through its stdin and stdout.
bool stdinReadable()
{
    pollfd in{STDIN_FILENO, POLLIN, 0};
    return ::poll(&in, 1, 0) > 0;
}

void say(const std::string& line)
{
    std::cout << line << std::endl;
}

// The host's side: mounts a drive with the folder "Docs", then on "hold"
// stops serving (its file system's thread waits on stdin) and on "notice"
// asks the kernel to forget the name "x" in the folder, while an
// application's lookup of that name holds the folder's lock waiting for it.
// It serves nothing more until it is killed.
void serveUntilKilled(DriveFileSystemFixture& fixture)
{
    fixture.drive->put(QStringLiteral("docs"), kRootId, QStringLiteral("Docs"), {}, true);
    const QString mountPath = fixture.dir.filePath(QStringLiteral("Nuvaro Drive"));
    QString error;
    const std::unique_ptr<FuseMount> mount = FuseMount::mount(*fixture.fs, mountPath, &error);
    ASSERT_TRUE(mount) << error.toStdString();
    const quint64 docs = fixture.inodeOf("Docs");
    ASSERT_NE(docs, 0u);
    say("mounted " + fixture.dir.path().toStdString());
    ASSERT_TRUE(spinUntil(stdinReadable));
    std::string line;
    std::getline(std::cin, line);
    say("holding");
    std::getline(std::cin, line);
    fixture.fs->invalidate(DriveFileSystem::KernelName{docs, docs, "x"}, DriveFileSystem::Bytes::Changed);
    say("sent");
    while (std::getline(std::cin, line)) {
    }
    for (;;)
        ::pause();
}

// A thread of process `pid` waits in the kernel, unable to take a signal.
bool waitsUninterruptibly(qint64 pid)
{
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks + QLatin1Char('/') + task + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) S ...": the name may hold spaces, the state follows
        // its closing parenthesis.
        const QByteArray fields = stat.readAll();
        const qsizetype close = fields.lastIndexOf(')');
        if (close > 0 && fields.mid(close + 2, 1) == "D")
            return true;
    }
    return false;
}

// Process `pid` waits in the kernel for a FUSE file system's answer.
bool waitsForFuse(qint64 pid)
{
    QFile stack(QStringLiteral("/proc/%1/stack").arg(pid));
    return stack.open(QIODevice::ReadOnly) && stack.readAll().contains("fuse_");
}

// Stops the threads of process `pid` that read the kernel's requests (all
// but its main thread and those of its kernel notices), as a host busy
// elsewhere leaves them unread, and lets them end once killed.
class StalledRequests {
    // A stopped thread that waits on a condition holds up whoever signals
    // it: the main thread, asking for a notice.
    inline static const QList<QByteArray> kLeftRunning{"drive-notices", "drive-answers"};

public:
    bool stall(qint64 pid)
    {
        // Until a listing finds no thread left to stop: none starts while
        // the mount gets no request, but one may have been starting.
        for (bool stoppedOne = true; stoppedOne;) {
            stoppedOne = false;
            const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
            for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                const pid_t tid = pid_t(task.toLongLong());
                QFile name(tasks + QLatin1Char('/') + task + QStringLiteral("/comm"));
                if (tid == pid || std::find(m_stopped.begin(), m_stopped.end(), tid) != m_stopped.end()
                    || !name.open(QIODevice::ReadOnly) || kLeftRunning.contains(name.readAll().trimmed()))
                    continue;
                int status = 0;
                if (::ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0)
                    return false;
                m_stopped.push_back(tid);
                const auto stopped = [&] { return ::waitpid(tid, &status, __WALL | WNOHANG) == tid; };
                if (::ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) != 0 || !spinUntil(stopped) || !WIFSTOPPED(status))
                    return false;
                stoppedOne = true;
            }
        }
        return !m_stopped.empty();
    }
    // Once their process was killed: they end, and are waited for here (as
    // their tracer), which their process's end waits for.
    bool reap()
    {
        return spinUntil([&] {
            std::erase_if(m_stopped, [](pid_t tid) {
                int status = 0;
                const pid_t got = ::waitpid(tid, &status, __WALL | WNOHANG);
                return got < 0 || (got == tid && (WIFEXITED(status) || WIFSIGNALED(status)));
            });
            return m_stopped.empty();
        });
    }
    ~StalledRequests()
    {
        for (const pid_t tid : m_stopped)
            ::ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
    }

private:
    std::vector<pid_t> m_stopped;
};

// The keepers (ConnectionKeeper) of the mounts of the host `host`:
// processes of their own holding a FUSE device and a pidfd of the host.
std::vector<qint64> keepersOf(qint64 host)
{
    std::vector<qint64> found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number || pid == host || ::getsid(pid_t(pid)) != pid
            || QFile::symLinkTarget(QStringLiteral("/proc/%1/fd/0").arg(pid)) != QLatin1String("/dev/fuse"))
            continue;
        QFile watched(QStringLiteral("/proc/%1/fdinfo/1").arg(pid));
        if (watched.open(QIODevice::ReadOnly)
            && watched.readAll().split('\n').contains("Pid:\t" + QByteArray::number(host)))
            found.push_back(pid);
    }
    return found;
}

// `process` ends within 10 s, or had ended already (while the event loop
// ran, waiting for something else).
bool ends(QProcess& process)
{
    return process.state() == QProcess::NotRunning || process.waitForFinished(10000);
}

QByteArray readLine(QProcess& process)
{
    if (!spinUntil([&] { return process.canReadLine() || process.state() == QProcess::NotRunning; }))
        return {};
    return process.readLine().trimmed();
}

// The test's two sides: the fixture (a drive's file system) is the host's.
struct FuseMountKillTest : DriveFileSystemFixture {
    bool isHost = qEnvironmentVariableIsSet(kHostRole);
    void SetUp() override
    {
        if (!QFile::exists(QStringLiteral("/dev/fuse")) || ::geteuid() != 0)
            GTEST_SKIP() << "mounting needs /dev/fuse and root";
        if (isHost)
            DriveFileSystemFixture::SetUp();
    }
    void TearDown() override
    {
        if (isHost)
            DriveFileSystemFixture::TearDown();
    }

    // The host's side, in a process of its own: it mounts.
    QProcess host;
    QString hostDir;
    QString mountPath;
    bool startHost()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kHostRole), QStringLiteral("1"));
        host.setProcessEnvironment(environment);
        host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        host.start(QCoreApplication::applicationFilePath(),
                   {QStringLiteral("--gtest_filter=%1.%2").arg(QString::fromLatin1(test->test_suite_name()),
                                                                QString::fromLatin1(test->name()))});
        QByteArray line;
        do {
            line = readLine(host);
        } while (!line.isEmpty() && !line.startsWith("mounted "));
        if (!line.startsWith("mounted "))
            return false;
        hostDir = QString::fromUtf8(line.mid(8));
        mountPath = hostDir + QStringLiteral("/Nuvaro Drive");
        return true;
    }
    // Leaves the host's notice waiting for the lock of the folder Docs, held
    // by `lookup`, whose request waits for the host: unread when `stalled`
    // stops the threads that would read it.
    void holdNoticeBehindLookup(StalledRequests* stalled, QProcess& lookup)
    {
        ASSERT_EQ(QProcess::execute(QStringLiteral("stat"), {QStringLiteral("-c"), QStringLiteral("%F"), mountPath + QStringLiteral("/Docs")}), 0);
        host.write("hold\n");
        ASSERT_EQ(readLine(host), "holding");
        if (stalled) {
            ASSERT_TRUE(stalled->stall(host.processId()));
        }
        lookup.start(QStringLiteral("stat"), {mountPath + QStringLiteral("/Docs/x")});
        ASSERT_TRUE(lookup.waitForStarted());
        ASSERT_TRUE(spinUntil([&] { return waitsForFuse(lookup.processId()); }));
        host.write("notice\n");
        ASSERT_EQ(readLine(host), "sent");
        ASSERT_TRUE(spinUntil([&] { return waitsUninterruptibly(host.processId()); }));
    }
    // Whatever happened, nothing stays mounted or stuck: a forced unmount
    // ends the connection (where /sys/fs/fuse/connections is not mounted,
    // the only way to).
    void stopHost()
    {
        if (!mountPath.isEmpty()) {
            FuseMount::abortMountsIn(hostDir);
            ::umount2(QFile::encodeName(mountPath).constData(), MNT_FORCE);
            detachMounts(mountPath);
        }
        host.kill();
        host.waitForFinished(10000);
        if (!hostDir.isEmpty())
            QDir(hostDir).removeRecursively();
    }
};

} // namespace

// A host killed while its notice waits for a folder's lock, which an
// application's lookup holds while it waits for that very host, still ends:
// the kernel fails the requests the dead host had taken, which frees the
// lock, and the mount fails fast instead of hanging everyone who touches it.
TEST_F(FuseMountKillTest, AHostKilledWhileANoticeWaitsForAFolderStillEnds)
{
    if (isHost) {
        serveUntilKilled(*this);
        return;
    }

    const auto cleanUp = qScopeGuard([&] { stopHost(); });
    ASSERT_TRUE(startHost());

    // The lookup waits for the host, which read it, holding the folder's
    // lock; the notice then waits for that lock.
    QProcess lookup;
    ASSERT_NO_FATAL_FAILURE(holdNoticeBehindLookup(nullptr, lookup));

    ::kill(pid_t(host.processId()), SIGKILL);
    EXPECT_TRUE(ends(host)) << "the killed host never ended";
    EXPECT_TRUE(ends(lookup));
    EXPECT_NE(lookup.exitCode(), 0);
}

// The same, when the lookup that holds the folder's lock was never read: the
// host's threads that read requests were busy (stopped here) when it was
// killed. Nothing else may end the connection (no fusectl, no forced
// unmount): the killed host still ends, and the lookup fails instead of
// waiting for good. So too with the mount's keeper killed as well (with the
// host's session, or by hand): the next host frees it through the device
// its stuck thread holds.
TEST_F(FuseMountKillTest, AHostKilledWhileANoticeWaitsForAnUnreadLookupStillEnds)
{
    for (const bool keeperKilled : {false, true}) {
        if (isHost) {
            serveUntilKilled(*this);
            return;
        }
        SCOPED_TRACE(keeperKilled ? "the keeper killed too" : "the keeper left");
        const auto cleanUp = qScopeGuard([&] { stopHost(); });
        ASSERT_TRUE(startHost());
        StalledRequests stalled;
        QProcess lookup;
        ASSERT_NO_FATAL_FAILURE(holdNoticeBehindLookup(&stalled, lookup));

        if (keeperKilled) {
            const std::vector<qint64> keepers = keepersOf(host.processId());
            ASSERT_EQ(keepers.size(), 1u);
            ::kill(pid_t(keepers.front()), SIGKILL);
        }
        ::kill(pid_t(host.processId()), SIGKILL);
        EXPECT_TRUE(stalled.reap());
        if (keeperKilled) {
            EXPECT_TRUE(fp::host::ConnectionKeeper::freeStuckThreads(host.processId(), std::chrono::seconds(10)));
        }
        EXPECT_TRUE(ends(host)) << "the killed host never ended";
        EXPECT_TRUE(ends(lookup));
        EXPECT_NE(lookup.exitCode(), 0);
    }
}
