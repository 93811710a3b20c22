// nuvaro-drive killed outright in the middle of its work, again and again:
// uploads, downloads and change pages. After every restart nothing written
// here is lost, nothing reaches the service twice, and every file reads as
// the service holds it.
//
// A run is fixed by its seed and its number of rounds (what each round does
// and when it kills): NUVARO_DRIVE_CRASH_SEED repeats a run (the seed as the
// test prints it), NUVARO_DRIVE_CRASH_ROUNDS makes a longer one (default 8).
// Seeds that once found a fault run every time, besides a random one.
#include "common/SharedSession.h"
#include "platform/fileprovider/DomainManager.h"

#include "support/FakeDrive.h"
#include "support/FakeService.h"
#include "support/Mounts.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include <unistd.h>

namespace fp = nuvaro::platform::fp;
using nuvaro::test::FakeDrive;
using nuvaro::test::FakeService;
using nuvaro::test::mountCount;

namespace {

const QString kUser = QStringLiteral("user-1");

struct DriveCrashTest : ::testing::Test {
    QTemporaryDir dir;
    FakeService service;
    std::shared_ptr<FakeDrive> drive = std::make_shared<FakeDrive>();
    QString busName = QStringLiteral("com.corby.works.nuvarodesktop.Test.c")
        + nuvaro::test::uniqueName(QString()).remove(QLatin1Char('-'));
    QProcess host;
    QString mountPath;
    const fp::Domain domain{QStringLiteral("nuvaro-drive-") + kUser, QStringLiteral("Nuvaro Drive")};

    void SetUp() override
    {
        ASSERT_TRUE(service.isRunning());
        service.addModule(drive);
        drive->setDefaultUser(std::nullopt);
        drive->addUser(QStringLiteral("tok-1"), kUser);
        // The drive process inherits all of it; the session file lands where
        // it looks.
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("data"))));
        qputenv("HOME", QFile::encodeName(dir.filePath(QStringLiteral("home"))));
        qputenv("NUVARO_API_BASE", service.baseUrl().toString().toUtf8());
        qputenv("NUVARO_DRIVE_BUS_NAME", busName.toUtf8());
        qputenv("NUVARO_DRIVE_TRUSTED_EXECUTABLE", QCoreApplication::applicationFilePath().toUtf8());
        QDir().mkpath(dir.filePath(QStringLiteral("home")));
        nuvaro::common::SharedSession::write(nuvaro::common::SharedSession::Session(
            QStringLiteral("tok-1"), QStringLiteral("refresh-1"), kUser, QDateTime::currentDateTimeUtc()));
        mountPath = dir.filePath(QStringLiteral("home/Nuvaro Drive"));
    }
    void TearDown() override
    {
        if (host.state() != QProcess::NotRunning) {
            host.terminate();
            if (!host.waitForFinished(10000)) {
                host.kill();
                host.waitForFinished();
            }
        }
        nuvaro::test::detachMounts(mountPath);
    }

    void start()
    {
        host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        host.start(QStringLiteral(NUVARO_DRIVE_EXECUTABLE), {});
        ASSERT_TRUE(host.waitForStarted());
        QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
        ASSERT_TRUE(QTest::qWaitFor([&] { return bus->isServiceRegistered(busName).value(); }, 10000));
    }
    void kill()
    {
        host.kill();
        host.waitForFinished(10000);
        QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !bus->isServiceRegistered(busName).value(); }, 10000));
    }
    // Runs `script` in the mount in another process (this one is not the
    // mount's server, but waits with its event loop all the same). Never in
    // the bare folder: between a killed host's mount detached and the next
    // host's mount, the folder shows as it is, root may write to it, and
    // what a copy put there shows up as found files. The shell's own folder
    // is the one checked, not the path a moment before.
    QProcess* shell(const QString& script)
    {
        auto* process = new QProcess;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("MOUNT"), mountPath);
        process->setProcessEnvironment(env);
        process->start(QStringLiteral("sh"),
                       {QStringLiteral("-c"), QStringLiteral("cd \"$MOUNT\" && mountpoint -q . && ") + script});
        return process;
    }
    // Runs `script` to its end; its output, or none when it failed.
    std::optional<QByteArray> run(const QString& script, int timeoutMs = 20000)
    {
        std::unique_ptr<QProcess> process(shell(script));
        if (!QTest::qWaitFor([&] { return process->state() == QProcess::NotRunning; }, timeoutMs)) {
            process->kill();
            process->waitForFinished();
            return std::nullopt;
        }
        if (process->exitStatus() != QProcess::NormalExit || process->exitCode() != 0)
            return std::nullopt;
        return process->readAllStandardOutput();
    }
    void signalChanges()
    {
        if (const auto manager = fp::DomainManager::forDomain(domain))
            manager->signalEnumerator(QStringLiteral("__working_set__"));
    }
    // Starts the drive process, adds the domain and waits until `file` shows
    // in the mount.
    void startAndAdd(const QString& file)
    {
        start();
        std::optional<bool> added;
        fp::DomainManager::add(domain, [&](const fp::ManagerReply& reply) { added = reply.outcome == fp::ManagerReply::Outcome::Done; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return added.has_value(); }, 10000));
        ASSERT_TRUE(*added);
        ASSERT_TRUE(QTest::qWaitFor([&] { return mountCount(mountPath) == 1; }, 10000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return run(QStringLiteral("ls '%1'").arg(file)).has_value(); }, 20000));
    }
    // Kills the drive process `rounds` times at points `seed` chooses, then
    // checks that nothing was lost or made twice.
    void killAgainAndAgain(quint32 seed, int rounds);
    // Copies small files (and large ones) into the mount, with edits,
    // killing the drive process `kills` times, then checks that no kill
    // hung anything and every file reached the service once.
    struct CopyRun {
        int smallFiles = 0;
        int largeFiles = 0;
        int kills = 0;
    };
    void copyWhileKilled(CopyRun plan);

    QList<FakeDrive::Item> rootFiles() const
    {
        QList<FakeDrive::Item> files;
        for (const FakeDrive::Item& item : drive->children(kUser, std::nullopt)) {
            if (!item.isFolder && !item.trashed)
                files << item;
        }
        return files;
    }
};

QByteArray contentFor(QRandomGenerator& random, int round, int size)
{
    QByteArray bytes = "round " + QByteArray::number(round) + "\n";
    bytes.reserve(size);
    while (bytes.size() < size)
        bytes += char('a' + random.bounded(26));
    return bytes;
}

} // namespace

// The seed to run: NUVARO_DRIVE_CRASH_SEED as printed, else a random one.
quint32 seedToRun()
{
    bool ok = false;
    const quint32 seed = qEnvironmentVariable("NUVARO_DRIVE_CRASH_SEED").toUInt(&ok);
    return ok ? seed : QRandomGenerator::global()->generate();
}

int roundsToRun()
{
    bool ok = false;
    const int rounds = qEnvironmentVariable("NUVARO_DRIVE_CRASH_ROUNDS").toInt(&ok);
    return ok && rounds > 0 ? rounds : 8;
}

TEST_F(DriveCrashTest, KilledAtRandomPointsItLosesAndDuplicatesNothing)
{
    killAgainAndAgain(seedToRun(), roundsToRun());
}

// An edit the service took just before the kill was sent again and kept as
// a conflicted copy.
TEST_F(DriveCrashTest, SeedThatSentATakenEditAgain)
{
    killAgainAndAgain(1858931913u, roundsToRun());
}

// Files of a change page interrupted by a kill could not be read after it.
TEST_F(DriveCrashTest, SeedThatInterruptedAChangePage)
{
    killAgainAndAgain(2357176936u, roundsToRun());
}

// Killed after the service took a new file but before its answer came, and
// the file edited while that create ran: the next start sends the create
// again with other bytes. It finds the file the service took and sends the
// edit to it, never a second file of that name.
TEST_F(DriveCrashTest, ACreateTakenBeforeTheKillIsNotMadeAgainWhenTheFileWasEditedMeanwhile)
{
    if (!QFile::exists(QStringLiteral("/dev/fuse")) || ::geteuid() != 0)
        GTEST_SKIP() << "mounting needs /dev/fuse and root";
    ASSERT_NO_FATAL_FAILURE(startAndAdd(QStringLiteral(".")));
    const QString commit = QStringLiteral("/rpc/files_commit_upload");
    // The service commits the upload only after the drive is gone.
    service.injectRpcFault(QStringLiteral("files_commit_upload"), nuvaro::test::Fault::delayed(std::chrono::seconds(3)));
    ASSERT_TRUE(run(QStringLiteral("printf 'first bytes' > new.txt")).has_value());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !service.requestsTo(commit).isEmpty(); }, 20000));
    ASSERT_TRUE(run(QStringLiteral("printf 'the bytes written last' > new.txt")).has_value());
    kill();
    ASSERT_TRUE(QTest::qWaitFor([&] { return drive->itemByPath(kUser, QStringLiteral("new.txt")).has_value(); }, 10000));

    start();
    const auto named = [&] {
        int count = 0;
        for (const FakeDrive::Item& file : rootFiles())
            count += file.name == QLatin1String("new.txt") ? 1 : 0;
        return count;
    };
    const auto settled = [&] {
        const auto item = drive->itemByPath(kUser, QStringLiteral("new.txt"));
        return named() > 1 || (item && drive->fileBytes(item->id).value_or(QByteArray()) == "the bytes written last");
    };
    EXPECT_TRUE(QTest::qWaitFor(settled, 30000));
    // Given the time a second create would take to land.
    QTest::qWait(3000);
    EXPECT_EQ(named(), 1);
    const auto item = drive->itemByPath(kUser, QStringLiteral("new.txt"));
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(drive->fileBytes(item->id).value_or(QByteArray()), "the bytes written last");
}

// A change page killed at every point of its way (fetched, applied, the
// kernel told): after each restart every file of every page reads through
// the mount, whatever page the kill cut.
TEST_F(DriveCrashTest, ChangePagesKilledAtEveryPointAllRead)
{
    if (!QFile::exists(QStringLiteral("/dev/fuse")) || ::geteuid() != 0)
        GTEST_SKIP() << "mounting needs /dev/fuse and root";
    drive->addFile(kUser, std::nullopt, QStringLiteral("first.txt"), "first");
    ASSERT_NO_FATAL_FAILURE(startAndAdd(QStringLiteral("first.txt")));

    std::map<QString, QByteArray> expected{{QStringLiteral("first.txt"), "first"}};
    int remoteAdded = 0;
    for (int killAfterMs = 0; killAfterMs <= 150; killAfterMs += 25) {
        SCOPED_TRACE("killed " + std::to_string(killAfterMs) + " ms after the signal");
        // Some of what is there is read (materialised) before the next page.
        ASSERT_TRUE(run(QStringLiteral("cat first.txt >/dev/null")).has_value());
        for (int i = 0; i < 20; ++i) {
            const QString name = QStringLiteral("added-%1.txt").arg(remoteAdded++);
            expected[name] = name.toUtf8();
            drive->addFile(kUser, std::nullopt, name, expected[name]);
        }
        signalChanges();
        QTest::qWait(killAfterMs);
        kill();
        start();
        signalChanges();
        const QString last = QStringLiteral("added-%1.txt").arg(remoteAdded - 1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return run(QStringLiteral("ls '%1'").arg(last)).has_value(); }, 20000));
        for (const auto& [name, bytes] : expected) {
            const auto read = run(QStringLiteral("cat '%1'").arg(name));
            EXPECT_TRUE(read && *read == bytes) << "through the mount: " << name.toStdString();
        }
        if (HasFailure())
            return;
    }
}

// A copy of small files into a folder of the mount, with edits, while
// nuvaro-drive is killed again and again, on a machine where nothing but the
// drive itself can end a dead host's FUSE connection (no fusectl): every
// killed host ends and the copy with it, never hangs; in the end every file
// is on the service exactly once with the bytes written last, and the mount
// shows all of them as written (no file that lists but does not open).
TEST_F(DriveCrashTest, KilledDuringACopyNothingHangsAndEveryFileArrivesOnce)
{
    copyWhileKilled({200, 0, 4});
}

// The long kill loop, minutes long, so it runs only when asked for
// (NUVARO_DRIVE_KILL_LOOP=1, as scripts/drive-kill-loop runs it): 2,000 small
// files and a few large ones, and 20 kills. It prints its figures.
TEST_F(DriveCrashTest, KilledTwentyTimesDuringALargeCopy)
{
    if (!qEnvironmentVariableIsSet("NUVARO_DRIVE_KILL_LOOP"))
        GTEST_SKIP() << "the long kill loop runs with NUVARO_DRIVE_KILL_LOOP=1";
    copyWhileKilled({2000, 3, 20});
}

void DriveCrashTest::copyWhileKilled(CopyRun plan)
{
    if (!QFile::exists(QStringLiteral("/dev/fuse")) || ::geteuid() != 0)
        GTEST_SKIP() << "mounting needs /dev/fuse and root";
    const quint32 seed = seedToRun();
    SCOPED_TRACE("NUVARO_DRIVE_CRASH_SEED=" + std::to_string(seed));
    QRandomGenerator random(seed);
    const bool report = qEnvironmentVariableIsSet("NUVARO_DRIVE_KILL_LOOP");

    // What the mount should hold in the end, kept on the local disk: the
    // copy's source, and each edit made to it as well as in the mount.
    const QString tree = dir.filePath(QStringLiteral("tree"));
    ASSERT_TRUE(QDir().mkpath(tree));
    const auto writeLocal = [&](const QString& name, const QByteArray& bytes) {
        QFile file(tree + QLatin1Char('/') + name);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
    };
    const auto smallName = [](int i) { return QStringLiteral("small-%1.txt").arg(i, 4, 10, QLatin1Char('0')); };
    for (int i = 0; i < plan.smallFiles; ++i)
        ASSERT_TRUE(writeLocal(smallName(i), contentFor(random, i, 64 + int(random.bounded(4000)))));
    for (int i = 0; i < plan.largeFiles; ++i)
        ASSERT_TRUE(writeLocal(QStringLiteral("large-%1.bin").arg(i), contentFor(random, i, 16 << 20)));

    ASSERT_NO_FATAL_FAILURE(startAndAdd(QStringLiteral(".")));
    // The new host's mount is there and answers. (Between its start and its
    // mount, the bare folder shows, which root may write to.)
    const auto served = [&] { return mountCount(mountPath) == 1 && run(QStringLiteral("ls >/dev/null")).has_value(); };
    const QString copy = QStringLiteral("cp -r '%1' . ").arg(tree);
    int hangs = 0;
    qint64 longestEnd = 0;
    for (int kill = 1; kill <= plan.kills; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        if (host.state() == QProcess::NotRunning) {
            start();
            ASSERT_TRUE(QTest::qWaitFor(served, 20000));
        }
        // The copy again (existing files are rewritten), then a few edits.
        QString script = copy;
        for (int e = 0; e < 5; ++e) {
            const QString name = smallName(int(random.bounded(plan.smallFiles)));
            const QByteArray bytes = "edit " + QByteArray::number(kill) + "." + QByteArray::number(e) + "\n";
            ASSERT_TRUE(writeLocal(name, bytes));
            script += QStringLiteral("&& printf '%1' > 'tree/%2' ").arg(QString::fromLatin1(bytes.trimmed()), name);
        }
        std::unique_ptr<QProcess> background(shell(script));
        QTest::qWait(int(random.bounded(500, 4000)));
        QElapsedTimer ending;
        ending.start();
        this->kill();
        // The copy fails with the mount gone; it does not hang.
        const bool ended = QTest::qWaitFor([&] { return background->state() == QProcess::NotRunning; }, 20000);
        EXPECT_TRUE(ended) << "the copy hung";
        hangs += ended && host.state() == QProcess::NotRunning ? 0 : 1;
        longestEnd = std::max(longestEnd, ending.elapsed());
        background->kill();
        background->waitForFinished();
    }

    // Once more without a kill: every file as written last.
    start();
    ASSERT_TRUE(QTest::qWaitFor(served, 20000));
    QElapsedTimer settling;
    settling.start();
    ASSERT_TRUE(run(copy, 600000).has_value()) << "the last copy failed or hung";
    std::map<QString, QByteArray> expected;
    for (const QFileInfo& info : QDir(tree).entryInfoList(QDir::Files)) {
        QFile file(info.filePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        expected[info.fileName()] = file.readAll();
    }
    const auto onService = [&] {
        std::map<QString, int> counts;
        const auto folder = drive->itemByPath(kUser, QStringLiteral("tree"));
        if (!folder)
            return counts;
        for (const FakeDrive::Item& item : drive->children(kUser, folder->id))
            ++counts[item.name];
        return counts;
    };
    const auto settled = [&] {
        const std::map<QString, int> counts = onService();
        if (counts.size() != expected.size())
            return false;
        for (const auto& [name, bytes] : expected) {
            const auto item = drive->itemByPath(kUser, QStringLiteral("tree/") + name);
            if (!counts.contains(name) || counts.at(name) != 1 || !item
                || drive->fileBytes(item->id).value_or(QByteArray()) != bytes)
                return false;
        }
        return true;
    };
    EXPECT_TRUE(QTest::qWaitFor(settled, 600000));
    const double settleSeconds = double(settling.elapsed()) / 1000;
    int twice = 0;
    int strays = 0;
    for (const auto& [name, count] : onService()) {
        EXPECT_EQ(count, 1) << name.toStdString();
        EXPECT_TRUE(expected.contains(name)) << "not copied: " << name.toStdString();
        twice += count > 1 ? 1 : 0;
        strays += expected.contains(name) ? 0 : 1;
    }
    int missing = 0;
    for (const auto& [name, bytes] : expected) {
        const auto item = drive->itemByPath(kUser, QStringLiteral("tree/") + name);
        const bool there = item && drive->fileBytes(item->id).value_or(QByteArray()) == bytes;
        EXPECT_TRUE(there) << "on the service: " << name.toStdString();
        missing += there ? 0 : 1;
    }
    // The mount lists every file (nothing hidden, no file that lists but
    // does not open) and reads each as written.
    const bool same = run(QStringLiteral("diff -r '%1' tree").arg(tree), 600000).has_value();
    EXPECT_TRUE(same);
    if (report) {
        std::printf("kill loop: %d files, %d kills, seed %u\n", int(expected.size()), plan.kills, seed);
        std::printf("kill loop: hangs %d, longest end of a killed host and its copy %.1f s\n", hangs,
                    double(longestEnd) / 1000);
        std::printf("kill loop: on the service: %d missing or wrong, %d more than once, %d not copied; settled in %.1f s\n",
                    missing, twice, strays, settleSeconds);
        std::printf("kill loop: the mount reads as the source: %s\n", same ? "yes" : "no");
    }
}

void DriveCrashTest::killAgainAndAgain(quint32 seed, int rounds)
{
    if (!QFile::exists(QStringLiteral("/dev/fuse")) || ::geteuid() != 0)
        GTEST_SKIP() << "mounting needs /dev/fuse and root";
    SCOPED_TRACE("NUVARO_DRIVE_CRASH_SEED=" + std::to_string(seed) + " NUVARO_DRIVE_CRASH_ROUNDS=" + std::to_string(rounds));
    QRandomGenerator random(seed);

    // Files already on the service, to download.
    std::map<QString, QByteArray> expected; // name -> bytes, on the service in the end
    for (int i = 0; i < 6; ++i) {
        const QString name = QStringLiteral("remote-%1.bin").arg(i);
        expected[name] = contentFor(random, -1 - i, 3 << 20);
        drive->addFile(kUser, std::nullopt, name, expected[name]);
    }
    ASSERT_NO_FATAL_FAILURE(startAndAdd(QStringLiteral("remote-5.bin")));

    int round = 0;
    int remoteAdded = 0;
    while (round < rounds) {
        ++round;
        if (host.state() == QProcess::NotRunning) {
            start();
            ASSERT_TRUE(QTest::qWaitFor([&] { return run(QStringLiteral("ls >/dev/null")).has_value(); }, 20000))
                << "round " << round;
        }
        std::unique_ptr<QProcess> background;
        int killAfterMs = 0;
        switch (round % 4) {
        case 0: { // a new file: killed in its quiet period or its upload
            const QString name = QStringLiteral("new-%1.bin").arg(round);
            const QByteArray bytes = contentFor(random, round, 1 << 20);
            QFile source(dir.filePath(QStringLiteral("source")));
            ASSERT_TRUE(source.open(QIODevice::WriteOnly | QIODevice::Truncate) && source.write(bytes) == bytes.size());
            source.close();
            ASSERT_TRUE(run(QStringLiteral("cp '%1' '%2'").arg(source.fileName(), name)).has_value()) << "round " << round;
            expected[name] = bytes;
            killAfterMs = random.bounded(1500, 3500);
            break;
        }
        case 1: { // an edit of a file on the service: killed in its upload
            const QString name = QStringLiteral("remote-%1.bin").arg(random.bounded(3));
            const QByteArray bytes = contentFor(random, round, 2 << 20);
            QFile source(dir.filePath(QStringLiteral("source")));
            ASSERT_TRUE(source.open(QIODevice::WriteOnly | QIODevice::Truncate) && source.write(bytes) == bytes.size());
            source.close();
            ASSERT_TRUE(run(QStringLiteral("cat '%1' > '%2'").arg(source.fileName(), name)).has_value()) << "round " << round;
            expected[name] = bytes;
            killAfterMs = random.bounded(0, 600);
            break;
        }
        case 2: { // a download
            const QString name = QStringLiteral("remote-%1.bin").arg(3 + random.bounded(3));
            background.reset(shell(QStringLiteral("cat '%1' > /dev/null").arg(name)));
            killAfterMs = random.bounded(0, 300);
            break;
        }
        case 3: { // a change page
            for (int i = 0; i < 20; ++i) {
                const QString name = QStringLiteral("added-%1.txt").arg(remoteAdded++);
                expected[name] = name.toUtf8();
                drive->addFile(kUser, std::nullopt, name, expected[name]);
            }
            signalChanges();
            killAfterMs = random.bounded(0, 300);
            break;
        }
        }
        QTest::qWait(killAfterMs);
        kill();
        if (background) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return background->state() == QProcess::NotRunning; }, 10000));
            background->waitForFinished();
        }
    }

    // Started once more and left to finish: the service holds every file
    // exactly once, with the bytes written last, and the mount reads them so.
    start();
    signalChanges();
    const auto settled = [&] {
        std::map<QString, int> counts;
        for (const FakeDrive::Item& file : rootFiles())
            ++counts[file.name];
        for (const auto& [name, bytes] : expected) {
            if (counts[name] != 1)
                return false;
            const auto item = drive->itemByPath(kUser, name);
            if (!item || drive->fileBytes(item->id).value_or(QByteArray()) != bytes)
                return false;
        }
        return counts.size() == expected.size();
    };
    EXPECT_TRUE(QTest::qWaitFor(settled, 60000)) << "rounds: " << round;
    std::map<QString, int> counts;
    for (const FakeDrive::Item& file : rootFiles())
        ++counts[file.name];
    for (const auto& [name, count] : counts) {
        EXPECT_EQ(count, 1) << name.toStdString();
        EXPECT_TRUE(expected.contains(name)) << name.toStdString();
    }
    for (const auto& [name, bytes] : expected) {
        EXPECT_EQ(counts[name], 1) << name.toStdString();
        const auto item = drive->itemByPath(kUser, name);
        EXPECT_TRUE(item && drive->fileBytes(item->id).value_or(QByteArray()) == bytes) << "on the service: " << name.toStdString();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return run(QStringLiteral("ls added-0.txt")).has_value(); }, 20000));
    for (const auto& [name, bytes] : expected) {
        const auto read = run(QStringLiteral("cat '%1'").arg(name), 60000);
        EXPECT_TRUE(read && *read == bytes) << "through the mount: " << name.toStdString();
    }
}
