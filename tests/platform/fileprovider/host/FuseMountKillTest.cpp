#include "DriveFileSystemFixture.h"

#include "platform/fileprovider/host/FuseMount.h"

#include "support/Mounts.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <poll.h>
#include <string>
#include <sys/mount.h>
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

    QProcess host;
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
    ASSERT_TRUE(line.startsWith("mounted ")) << "the host did not mount";
    const QString hostDir = QString::fromUtf8(line.mid(8));
    const QString mountPath = hostDir + QStringLiteral("/Nuvaro Drive");
    // Whatever happens below, nothing stays mounted or stuck: a forced
    // unmount ends the connection (where /sys/fs/fuse/connections is not
    // mounted, the only way to).
    const auto cleanUp = qScopeGuard([&] {
        FuseMount::abortMountsIn(hostDir);
        ::umount2(QFile::encodeName(mountPath).constData(), MNT_FORCE);
        detachMounts(mountPath);
        host.kill();
        host.waitForFinished(10000);
        QDir(hostDir).removeRecursively();
    });

    ASSERT_EQ(QProcess::execute(QStringLiteral("stat"), {QStringLiteral("-c"), QStringLiteral("%F"), mountPath + QStringLiteral("/Docs")}), 0);
    host.write("hold\n");
    ASSERT_EQ(readLine(host), "holding");
    QProcess lookup;
    lookup.start(QStringLiteral("stat"), {mountPath + QStringLiteral("/Docs/x")});
    ASSERT_TRUE(lookup.waitForStarted());
    // The lookup waits for the host, holding the folder's lock; the notice
    // then waits for that lock.
    ASSERT_TRUE(spinUntil([&] { return waitsForFuse(lookup.processId()); }));
    host.write("notice\n");
    ASSERT_EQ(readLine(host), "sent");
    ASSERT_TRUE(spinUntil([&] { return waitsUninterruptibly(host.processId()); }));

    ::kill(pid_t(host.processId()), SIGKILL);
    EXPECT_TRUE(host.waitForFinished(10000)) << "the killed host never ended";
    EXPECT_TRUE(lookup.waitForFinished(10000));
    EXPECT_NE(lookup.exitCode(), 0);
}
