#include "DriveFileSystemFixture.h"

#include "platform/fileprovider/host/FuseMount.h"
#include "platform/fileprovider/host/ReplicaFiles.h"
#include "platform/fileprovider/host/WorkingSet.h"
#include "support/TestEnvironment.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

using namespace nuvaro::test;
using namespace std::chrono_literals;
using fp::host::FuseMount;

namespace {

// Root mounts with mount(2); anyone else through fusermount3. Most of these
// tests run as a user who is not root (tests/platform/CMakeLists.txt).
bool canMount()
{
    return QFile::exists(QStringLiteral("/dev/fuse"))
           && (::geteuid() == 0 || !QStandardPaths::findExecutable(QStringLiteral("fusermount3")).isEmpty());
}

struct Shell {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// The drive mounted for real; the tests drive it with ordinary tools. Every
// access to the mount comes from another process: this thread serves it.
struct FuseMountTest : DriveFileSystemFixture {
    std::unique_ptr<FuseMount> mount;
    FuseMount::Options mountOptions;
    QString mountPath;

    void SetUp() override
    {
        if (!canMount())
            GTEST_SKIP() << "mounting needs /dev/fuse, and root or fusermount3";
        thumbnailCache = dir.filePath(QStringLiteral("cache/thumbnails"));
        DriveFileSystemFixture::SetUp();
        mountPath = dir.filePath(QStringLiteral("Nuvaro Drive"));
        QString error;
        mount = FuseMount::mount(*fs, mountPath, mountOptions, &error);
        ASSERT_TRUE(mount) << error.toStdString();
    }
    void TearDown() override
    {
        mount.reset();
        // Bare, the folder is read-only: the test's folder could not go.
        if (!mountPath.isEmpty()) {
            EXPECT_TRUE(FuseMount::giveBack(mountPath, kDriveDomain));
        }
        DriveFileSystemFixture::TearDown();
    }

    // Runs `script` with sh in the mount, serving the mount meanwhile.
    Shell sh(const QString& script)
    {
        QProcess process;
        start(process, script);
        return finish(process, script);
    }
    // sh() in two steps, for a script the test talks to meanwhile.
    void start(QProcess& process, const QString& script)
    {
        // No working directory and no waitForStarted(): the child's chdir
        // into the mount would wait for this thread while it waits for the
        // child.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("MOUNT"), mountPath);
        environment.insert(QStringLiteral("TOOLS"), QStringLiteral(NUVARO_TEST_TOOLS_DIR));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("cache")));
        environment.insert(QStringLiteral("GIO_USE_VFS"), QStringLiteral("local"));
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("cd \"$MOUNT\" && ") + script});
    }
    Shell finish(QProcess& process, const QString& script)
    {
        Shell result;
        EXPECT_TRUE(spinUntil([&] { return process.state() == QProcess::NotRunning; })) << script.toStdString();
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = process.readAllStandardOutput();
        result.err = process.readAllStandardError();
        return result;
    }
    QByteArray ok(const QString& script)
    {
        const Shell result = sh(script);
        EXPECT_EQ(result.exitCode, 0) << script.toStdString() << ": " << result.err.constData();
        return result.out;
    }
    // Sends what the quiet period held back, as time passing would.
    void sync()
    {
        clock.advance(5s);
        settle();
    }
    // Applies the service's changes, as a signal would.
    void follow()
    {
        bool done = false;
        QObject::connect(&fs->workingSet(), &fp::host::WorkingSet::idle, fs.get(), [&] { done = true; },
                         Qt::SingleShotConnection);
        fs->workingSet().signal();
        EXPECT_TRUE(spinUntil([&] { return done; }));
    }
    // A process holding `name` of the mount open for reading until it is
    // killed.
    std::unique_ptr<QProcess> holdOpen(const QString& name)
    {
        auto holder = std::make_unique<QProcess>();
        holder->start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("exec 3<\"$0\" && echo held && exec sleep 60"),
                                             mountPath + QLatin1Char('/') + name});
        EXPECT_TRUE(spinUntil([&] { return holder->canReadLine() || holder->state() == QProcess::NotRunning; }));
        EXPECT_EQ(holder->readLine(), "held\n");
        return holder;
    }
    // Ends the holder of item `identifier`, and waits until the host saw it
    // closed: the kernel tells it after the process is gone.
    void release(QProcess& holder, const QString& identifier)
    {
        holder.kill();
        EXPECT_TRUE(spinUntil([&] { return holder.state() == QProcess::NotRunning; }));
        EXPECT_TRUE(spinUntil([&] { return !fs->isOpen(identifier); }));
    }
};

// Reading and writing are tested both ways open files may be read: by the
// kernel straight from their local bytes (which it allows root alone), and
// by the host, as for every other user.
struct FuseMountReadWriteTest : FuseMountTest, ::testing::WithParamInterface<bool> {
    void SetUp() override
    {
        mountOptions.passthrough = GetParam();
        FuseMountTest::SetUp();
    }
};

INSTANTIATE_TEST_SUITE_P(, FuseMountReadWriteTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "KernelReads" : "HostReads";
                         });

TEST_P(FuseMountReadWriteTest, ShellToolsBrowseReadAndChangeTheDrive)
{
    drive->put(QStringLiteral("a"), kRootId, QStringLiteral("a.txt"), "alpha\n");
    drive->put(QStringLiteral("docs"), kRootId, QStringLiteral("Docs"), {}, true);
    drive->put(QStringLiteral("old"), QStringLiteral("docs"), QStringLiteral("old.txt"), "old\n");
    drive->put(QStringLiteral("notes"), kRootId, QStringLiteral("notes.txt"), "draft\n");

    // Browsing downloads nothing.
    EXPECT_EQ(ok(QStringLiteral("ls -1 | sort")), "Docs\na.txt\nnotes.txt\n");
    EXPECT_EQ(ok(QStringLiteral("stat -c '%s %b %A' a.txt")), "6 0 -rw-r--r--\n");
    ok(QStringLiteral("ls -lR . > /dev/null && find . > /dev/null"));
    EXPECT_EQ(drive->count(QStringLiteral("fetch")), 0);

    EXPECT_EQ(ok(QStringLiteral("cat a.txt")), "alpha\n");
    EXPECT_EQ(ok(QStringLiteral("cat a.txt Docs/old.txt")), "alpha\nold\n");
    EXPECT_EQ(drive->count(QStringLiteral("fetch")), 2);

    ok(QStringLiteral("printf 'made here\\n' > /tmp/nuvaro-fuse-src-$$ && cp /tmp/nuvaro-fuse-src-$$ new.txt && rm /tmp/nuvaro-fuse-src-$$"));
    ok(QStringLiteral("mkdir Fresh && mv new.txt Fresh/moved.txt"));
    ok(QStringLiteral("rm Docs/old.txt"));
    // An editor's safe save: a new file renamed over the old one.
    ok(QStringLiteral("printf 'final\\n' > .notes.txt.swp && mv -f .notes.txt.swp notes.txt"));
    EXPECT_EQ(ok(QStringLiteral("cat notes.txt Fresh/moved.txt")), "final\nmade here\n");
    sync();

    const QString fresh = drive->idNamed(kRootId, QStringLiteral("Fresh"));
    ASSERT_FALSE(fresh.isEmpty());
    EXPECT_EQ(drive->bytesOf(drive->idNamed(fresh, QStringLiteral("moved.txt"))), "made here\n");
    EXPECT_FALSE(drive->has(QStringLiteral("old")));
    EXPECT_EQ(drive->bytesOf(QStringLiteral("notes")), "final\n");
    EXPECT_EQ(drive->namesIn(kRootId), (QStringList{QStringLiteral("Docs"), QStringLiteral("Fresh"), QStringLiteral("a.txt"),
                                                    QStringLiteral("notes.txt")}));
    EXPECT_EQ(drive->count(QStringLiteral("delete")), 1) << "the safe save deleted nothing";
    EXPECT_EQ(drive->count(QStringLiteral("create")), 2);
}

TEST_P(FuseMountReadWriteTest, TheMountActsAsALocalFileSystemOrRefusesClearly)
{
    drive->put(QStringLiteral("a"), kRootId, QStringLiteral("a.txt"), "0123456789");
    drive->put(QStringLiteral("b"), kRootId, QStringLiteral("b.txt"), "bee");
    drive->put(QStringLiteral("ro"), kRootId, QStringLiteral("ro.txt"), "read only", false, fp::Capability::Reading);

    // Truncation, sparse writes and sizes after writes.
    ok(QStringLiteral("truncate -s 4 a.txt"));
    EXPECT_EQ(ok(QStringLiteral("cat a.txt")), "0123");
    ok(QStringLiteral("printf 'end' | dd of=a.txt bs=1 seek=8 conv=notrunc status=none"));
    EXPECT_EQ(ok(QStringLiteral("stat -c %s a.txt")), "11\n");
    EXPECT_EQ(ok(QStringLiteral("od -An -c a.txt | tr -s ' '")), " 0 1 2 3 \\0 \\0 \\0 \\0 e n d\n");
    // Rename over an existing file.
    ok(QStringLiteral("mv b.txt a.txt"));
    EXPECT_EQ(ok(QStringLiteral("cat a.txt; ls")), "beea.txt\nro.txt\n");

    const struct {
        const char* script;
        const char* error;
    } refusals[] = {
        {"ln a.txt hard.txt", "Operation not permitted"},
        {"ln -s a.txt link.txt", "Operation not permitted"},
        {"mkfifo pipe", "Operation not permitted"},
        {"echo x >> ro.txt", "Permission denied"},
        {"rm ro.txt", "Permission denied"},
        {"cat missing.txt", "No such file or directory"},
        {"rmdir a.txt", "Not a directory"},
    };
    for (const auto& refusal : refusals) {
        const Shell result = sh(QString::fromLatin1(refusal.script));
        EXPECT_NE(result.exitCode, 0) << refusal.script;
        EXPECT_TRUE(result.err.contains(refusal.error)) << refusal.script << ": " << result.err.constData();
    }
    EXPECT_EQ(ok(QStringLiteral("ls")), "a.txt\nro.txt\n") << "no partial state";
    sync();
    EXPECT_EQ(drive->bytesOf(QStringLiteral("b")), "bee");
    EXPECT_FALSE(drive->has(QStringLiteral("a")));
    EXPECT_EQ(drive->bytesOf(QStringLiteral("ro")), "read only");
}

// Served by the host, as for every user but root: what the kernel caches of
// a file's bytes is all that spares the host a read.
struct FuseMountHostReadsTest : FuseMountTest {
    void SetUp() override
    {
        mountOptions.passthrough = false;
        FuseMountTest::SetUp();
    }
    // Puts `bytes` (of the same length) into item `identifier`'s local file
    // behind the host's back: a reader that still sees the old bytes read
    // the kernel's cache, not the file.
    void changeBlobUnseen(const QString& identifier, const QByteArray& bytes)
    {
        QFile blob(*fs->blobPath(identifier));
        ASSERT_TRUE(blob.open(QIODevice::ReadWrite));
        ASSERT_EQ(blob.size(), bytes.size());
        ASSERT_EQ(blob.write(bytes), bytes.size());
    }
};

// The kernel keeps a file's pages between opens while its bytes are
// unchanged, and drops them whenever they change, however they change.
TEST_F(FuseMountHostReadsTest, AFileIsReadOnceUntilItsBytesChange)
{
    drive->put(QStringLiteral("a"), kRootId, QStringLiteral("a.txt"), "first\n");
    follow();
    EXPECT_EQ(ok(QStringLiteral("cat a.txt")), "first\n");
    changeBlobUnseen(QStringLiteral("a"), "FIRST\n");
    EXPECT_EQ(ok(QStringLiteral("cat a.txt; cat a.txt")), "first\nfirst\n") << "a second open reads the kernel's cache";

    // A new version on the service, of the same size.
    drive->edit(QStringLiteral("a"), "newer\n");
    follow();
    EXPECT_EQ(ok(QStringLiteral("cat a.txt")), "newer\n");
    changeBlobUnseen(QStringLiteral("a"), "NEWER\n");
    EXPECT_EQ(ok(QStringLiteral("cat a.txt")), "newer\n");

    // Written here, in place and by a safe save.
    EXPECT_EQ(ok(QStringLiteral("printf 'local' | dd of=a.txt conv=notrunc status=none; cat a.txt")), "local\n");
    EXPECT_EQ(ok(QStringLiteral("printf 'saved\\n' > .a.tmp && mv .a.tmp a.txt && cat a.txt")), "saved\n");
    sync();
    EXPECT_EQ(drive->bytesOf(QStringLiteral("a")), "saved\n");
    EXPECT_EQ(ok(QStringLiteral("cat a.txt")), "saved\n");

    // Evicted, then fetched again in the service's newer version.
    drive->edit(QStringLiteral("a"), "again\n");
    ASSERT_TRUE(spinUntil([&] { return !fs->isOpen(QStringLiteral("a")); }));
    ASSERT_FALSE(host->evict(kDriveDomain, QStringLiteral("a")));
    EXPECT_EQ(ok(QStringLiteral("cat a.txt")), "again\n");
}

// What changes about a file but its bytes (its upload, the change run that
// lists it back, a new name on the service) leaves the kernel its pages.
TEST_F(FuseMountHostReadsTest, PagesOutliveChangesThatLeaveTheBytesAlone)
{
    EXPECT_EQ(ok(QStringLiteral("printf 'mine\\n' > mine.txt && cat mine.txt")), "mine\n");
    // The kernel may send the write handle's release after the shell's
    // close returned: sync until the upload went.
    QString mine;
    ASSERT_TRUE(spinUntil([&] {
        sync();
        mine = drive->idNamed(kRootId, QStringLiteral("mine.txt"));
        return !mine.isEmpty() && drive->bytesOf(mine) == "mine\n";
    }));
    follow();
    changeBlobUnseen(mine, "MINE\n");
    EXPECT_EQ(ok(QStringLiteral("cat mine.txt")), "mine\n") << "sent and listed back, the bytes stay cached";

    drive->rename(mine, QStringLiteral("ours.txt"));
    follow();
    EXPECT_EQ(ok(QStringLiteral("cat ours.txt; ls")), "mine\nours.txt\n") << "renamed, the bytes stay cached";
    EXPECT_EQ(drive->count(QStringLiteral("fetch")), 0);

    // Bytes that do change are read fresh: written here, then on the service.
    changeBlobUnseen(mine, "mine\n");
    EXPECT_EQ(ok(QStringLiteral("printf 'more\\n' >> ours.txt && cat ours.txt")), "mine\nmore\n");
    sync();
    EXPECT_EQ(drive->bytesOf(mine), "mine\nmore\n");
    drive->edit(mine, "theirs\n");
    follow();
    EXPECT_EQ(ok(QStringLiteral("cat ours.txt")), "theirs\n");
}

TEST_F(FuseMountTest, AnInterruptedReaderStopsTheDownloadItWaitedFor)
{
    drive->put(QStringLiteral("v"), kRootId, QStringLiteral("video.mp4"), "frames");
    // Listed first: the second the reader gets is for its open alone.
    ok(QStringLiteral("ls > /dev/null"));
    drive->holdFetches = true;
    const Shell result = sh(QStringLiteral("timeout -s INT 1 cat video.mp4"));
    EXPECT_NE(result.exitCode, 0);
    ASSERT_TRUE(drive->lastFetchProgress);
    EXPECT_TRUE(spinUntil([&] { return drive->lastFetchProgress->isCancelled(); }));
    drive->releaseFetches();
    drive->holdFetches = false;
    EXPECT_EQ(ok(QStringLiteral("cat video.mp4")), "frames");
}

// A request the mount's threads read and left for this thread, which goes
// on to take the mount down instead (a domain removed): the caller gets an
// error rather than waiting for good, and the mount ends, also where the
// connection can't be aborted (a user without fusectl).
TEST_F(FuseMountTest, RequestsLeftForThisThreadFailWhenTheMountGoes)
{
    QProcess maker;
    maker.start(QStringLiteral("mkdir"), {mountPath + QStringLiteral("/new")});
    // This thread serves nothing meanwhile: the request waits for it.
    const auto waitsForTheMount = [&] {
        QFile wchan(QStringLiteral("/proc/%1/wchan").arg(maker.processId()));
        if (!wchan.open(QIODevice::ReadOnly))
            return false;
        const QByteArray waitsIn = wchan.readAll();
        return waitsIn.contains("request_wait_answer") || waitsIn.contains("fuse");
    };
    QDeadlineTimer bound(10s);
    while (!waitsForTheMount() && !bound.hasExpired())
        QThread::msleep(10);
    ASSERT_TRUE(waitsForTheMount());
    // The unmount must end; a test that hung here would hold the suite.
    std::atomic<bool> unmounted{false};
    std::thread watchdog([&] {
        QDeadlineTimer limit(20s);
        while (!unmounted && !limit.hasExpired())
            QThread::msleep(10);
        if (!unmounted) {
            std::fprintf(stderr, "the mount never ended while a request waited for its thread\n");
            std::_Exit(1);
        }
    });
    mount.reset();
    unmounted = true;
    watchdog.join();
    ASSERT_TRUE(spinUntil([&] { return maker.state() == QProcess::NotRunning; }));
    EXPECT_NE(maker.exitCode(), 0);
}

} // namespace

namespace {

bool isMountPoint(const QString& path)
{
    QFile mounts(QStringLiteral("/proc/self/mountinfo"));
    if (!mounts.open(QIODevice::ReadOnly))
        return false;
    QByteArray escaped = QFile::encodeName(path);
    escaped.replace(" ", "\\040");
    return mounts.readAll().contains(" " + escaped + " ");
}

TEST(DriveHostMount, EachServedDomainShowsAsAFolderUntilItIsRemoved)
{
    if (!canMount())
        GTEST_SKIP() << "mounting needs /dev/fuse, and root or fusermount3";
    QTemporaryDir dir;
    std::shared_ptr<StandInExtension> drive;
    fp::host::DriveHost::Options options;
    options.dataPath = dir.filePath(QStringLiteral("data"));
    options.mountParent = dir.filePath(QStringLiteral("home"));
    options.extensionFor = [&](const fp::Domain& domain) -> std::shared_ptr<fp::ReplicatedExtension> {
        drive = std::make_shared<StandInExtension>(*fp::host::ReplicaFiles(options.dataPath).temporaryFolder(domain.identifier));
        drive->put(QStringLiteral("a"), kRootId, QStringLiteral("hello.txt"), "hi");
        return drive;
    };
    auto host = fp::host::DriveHost::open(options);
    ASSERT_TRUE(host);
    ASSERT_EQ(host->addDomain({kDriveDomain, QStringLiteral("Nuvaro Drive")}), std::nullopt);
    const QString mountPath = options.mountParent + QStringLiteral("/Nuvaro Drive");
    EXPECT_TRUE(isMountPoint(mountPath));

    QProcess cat;
    cat.start(QStringLiteral("cat"), {mountPath + QStringLiteral("/hello.txt")});
    ASSERT_TRUE(spinUntil([&] { return cat.state() == QProcess::NotRunning; }));
    EXPECT_EQ(cat.readAllStandardOutput(), "hi");

    ASSERT_TRUE(host->removeDomain(kDriveDomain).ok());
    EXPECT_FALSE(isMountPoint(mountPath));
}

// A folder of the user's the drive took over is theirs again once its
// domain is removed, as it was; and files of theirs in a folder keep the
// drive out of it, whatever mark an earlier drive left there.
TEST(DriveHostMount, RemovingADomainGivesItsFolderBackAsItWas)
{
    if (!canMount())
        GTEST_SKIP() << "mounting needs /dev/fuse, and root or fusermount3";
    QTemporaryDir dir;
    fp::host::DriveHost::Options options;
    options.dataPath = dir.filePath(QStringLiteral("data"));
    options.mountParent = dir.filePath(QStringLiteral("home"));
    options.extensionFor = [&](const fp::Domain& domain) -> std::shared_ptr<fp::ReplicatedExtension> {
        return std::make_shared<StandInExtension>(*fp::host::ReplicaFiles(options.dataPath).temporaryFolder(domain.identifier));
    };
    auto host = fp::host::DriveHost::open(options);
    ASSERT_TRUE(host);
    const auto folder = [&](const char* name) { return options.mountParent + QLatin1Char('/') + QLatin1String(name); };
    const auto modeOf = [](const QString& path) {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
    };
    const auto entries = [](const QString& path) {
        return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    };
    ASSERT_TRUE(QDir().mkpath(folder("Empty")));
    ASSERT_EQ(::chmod(QFile::encodeName(folder("Empty")).constData(), 0700), 0);

    ASSERT_EQ(host->addDomain({QStringLiteral("one"), QStringLiteral("Empty")}), std::nullopt);
    ASSERT_EQ(host->addDomain({QStringLiteral("two"), QStringLiteral("Made")}), std::nullopt);
    ASSERT_TRUE(isMountPoint(folder("Empty")));
    ASSERT_TRUE(isMountPoint(folder("Made")));
    ASSERT_TRUE(host->removeDomain(QStringLiteral("one")).ok());
    ASSERT_TRUE(host->removeDomain(QStringLiteral("two")).ok());
    EXPECT_FALSE(isMountPoint(folder("Empty")));
    EXPECT_EQ(modeOf(folder("Empty")), 0700u);
    EXPECT_EQ(entries(folder("Empty")), QStringList{});
    EXPECT_FALSE(QFileInfo::exists(folder("Made"))) << "the folder the drive made goes with it";

    // The user saves a file in their folder: the drive shows elsewhere.
    ASSERT_TRUE(writeFile(folder("Empty") + QStringLiteral("/mine.txt"), "mine"));
    ASSERT_EQ(host->addDomain({QStringLiteral("one"), QStringLiteral("Empty")}), std::nullopt);
    EXPECT_FALSE(isMountPoint(folder("Empty")));
    EXPECT_TRUE(isMountPoint(folder("Empty 2")));
    EXPECT_EQ(entries(folder("Empty")), QStringList{QStringLiteral("mine.txt")});

    // The same where a removal cut short left its mark.
    ASSERT_TRUE(QDir().mkpath(folder("Kept")));
    ASSERT_TRUE(writeFile(folder("Kept") + QStringLiteral("/.nuvaro-drive"), "domain=three\n"));
    ASSERT_TRUE(writeFile(folder("Kept") + QStringLiteral("/letter.txt"), "letter"));
    ASSERT_EQ(host->addDomain({QStringLiteral("three"), QStringLiteral("Kept")}), std::nullopt);
    EXPECT_FALSE(isMountPoint(folder("Kept")));
    EXPECT_TRUE(isMountPoint(folder("Kept 2")));
    EXPECT_EQ(fileContents(folder("Kept") + QStringLiteral("/letter.txt")), "letter");

    ASSERT_TRUE(host->removeDomain(QStringLiteral("one")).ok());
    ASSERT_TRUE(host->removeDomain(QStringLiteral("three")).ok());
    EXPECT_EQ(entries(options.mountParent), (QStringList{QStringLiteral("Empty"), QStringLiteral("Kept")}));
}

} // namespace

TEST_P(FuseMountReadWriteTest, RemoteChangesReachReadersThroughTheKernelCaches)
{
    drive->put(QStringLiteral("a"), kRootId, QStringLiteral("a.txt"), "first\n");
    drive->put(QStringLiteral("b"), kRootId, QStringLiteral("b.txt"), "bee\n");
    follow();
    // Read once: the pages stay in the kernel's cache between opens.
    EXPECT_EQ(ok(QStringLiteral("cat a.txt; ls")), "first\na.txt\nb.txt\n");
    drive->edit(QStringLiteral("a"), "second, longer\n");
    drive->rename(QStringLiteral("b"), QStringLiteral("c.txt"));
    follow();
    EXPECT_EQ(ok(QStringLiteral("cat a.txt; ls; cat c.txt")), "second, longer\na.txt\nc.txt\nbee\n");
    EXPECT_NE(sh(QStringLiteral("stat b.txt")).exitCode, 0);
}

TEST_F(FuseMountTest, AListingTakenBeforeAChangeLeavesNoStaleNamesInTheKernel)
{
    drive->put(QStringLiteral("a"), kRootId, QStringLiteral("a.txt"), "alpha");
    drive->put(QStringLiteral("b"), kRootId, QStringLiteral("b.txt"), "bee");
    follow();
    // The folder is opened (its listing taken), b.txt is renamed on the
    // service, then the names are read and looked at.
    const QString script = QStringLiteral(
        "perl -e 'opendir(my $d, \".\") or die; $| = 1; print \"opened\\n\"; <STDIN>;"
        " for (sort grep { !/^\\./ } readdir($d)) { print \"$_ \", (lstat($_) ? \"found\" : \"missing\"), \"\\n\" }'");
    QProcess process;
    start(process, script);
    ASSERT_TRUE(spinUntil([&] { return process.canReadLine() || process.state() == QProcess::NotRunning; }));
    ASSERT_EQ(process.readLine(), "opened\n");
    drive->rename(QStringLiteral("b"), QStringLiteral("c.txt"));
    follow();
    process.write("go\n");
    const Shell listed = finish(process, script);
    EXPECT_EQ(listed.exitCode, 0) << listed.err.constData();
    EXPECT_EQ(listed.out, "a.txt found\nb.txt missing\n");
    EXPECT_EQ(ok(QStringLiteral("ls")), "a.txt\nc.txt\n");

    // The same for a change made here.
    EXPECT_EQ(ok(QStringLiteral("perl -e 'opendir(my $d, \".\") or die; rename(\"a.txt\", \"d.txt\") or die;"
                                " for (sort grep { !/^\\./ } readdir($d)) { print \"$_ \", (lstat($_) ? \"found\" : \"missing\"), \"\\n\" }'")),
              "a.txt missing\nc.txt found\n");
}

// Readers may be handed to the kernel, which then reads the local file
// itself; whoever opens the file meanwhile still sees its bytes as they are.
TEST_P(FuseMountReadWriteTest, EveryOpenSeesTheCurrentBytesWhileOthersHoldTheFileOpen)
{
    drive->put(QStringLiteral("a"), kRootId, QStringLiteral("a.txt"), "first\n");
    follow();
    EXPECT_EQ(ok(QStringLiteral("cat a.txt")), "first\n");

    // Replaced on the service while a reader holds it: the new bytes come
    // once the last holder closed it.
    std::unique_ptr<QProcess> holder = holdOpen(QStringLiteral("a.txt"));
    drive->edit(QStringLiteral("a"), "second, longer\n");
    follow();
    EXPECT_EQ(ok(QStringLiteral("cat a.txt")), "first\n");
    release(*holder, QStringLiteral("a"));
    EXPECT_TRUE(spinUntil([&] { return !fs->item(QStringLiteral("a"))->materialised; }));
    EXPECT_EQ(ok(QStringLiteral("cat a.txt; cat a.txt")), "second, longer\nsecond, longer\n");

    // Written here while a reader holds it: every reader sees the writes at
    // once, and so do page-cache readers after the holder closed.
    holder = holdOpen(QStringLiteral("a.txt"));
    EXPECT_EQ(ok(QStringLiteral("printf 'third\\n' > a.txt; cat a.txt; printf 'more\\n' >> a.txt; cat a.txt")),
              "third\nthird\nmore\n");
    release(*holder, QStringLiteral("a"));
    EXPECT_EQ(ok(QStringLiteral("cat a.txt; printf 'end\\n' >> a.txt; cat a.txt")),
              "third\nmore\nthird\nmore\nend\n");
    sync();
    EXPECT_EQ(drive->bytesOf(QStringLiteral("a")), "third\nmore\nend\n");

    // Evicted once nobody holds it: fetched again, with the service's bytes.
    drive->edit(QStringLiteral("a"), "from the service\n");
    ASSERT_TRUE(spinUntil([&] { return !fs->isOpen(QStringLiteral("a")); }));
    ASSERT_FALSE(host->evict(kDriveDomain, QStringLiteral("a")));
    EXPECT_EQ(ok(QStringLiteral("cat a.txt")), "from the service\n");

    // A safe save over a held file: the holder's file gets the new bytes.
    holder = holdOpen(QStringLiteral("a.txt"));
    ok(QStringLiteral("printf 'saved\\n' > .a.swp && mv .a.swp a.txt"));
    QFile blob(*fs->blobPath(QStringLiteral("a")));
    ASSERT_TRUE(blob.open(QIODevice::ReadOnly));
    EXPECT_EQ(blob.readAll(), "saved\n");
    release(*holder, QStringLiteral("a"));
    sync();
    EXPECT_EQ(drive->bytesOf(QStringLiteral("a")), "saved\n");
}

// The kernel still holds the saved name for the new file an editor renamed
// over the old one: the next command of the same shell reads the new bytes.
TEST_P(FuseMountReadWriteTest, ASafeSaveShowsItsBytesToTheVeryNextCommand)
{
    drive->put(QStringLiteral("f"), kRootId, QStringLiteral("file.txt"), "old\n");
    EXPECT_EQ(ok(QStringLiteral("cat file.txt")), "old\n");
    const QString save = QStringLiteral("printf '%1' > .file.txt.tmp && mv .file.txt.tmp file.txt && cat file.txt"
                                        " && stat -c %s file.txt");
    EXPECT_EQ(ok(save.arg(QStringLiteral("new\\n"))), "new\n4\n");
    // Saved again while the kernel still knows the first save's file.
    EXPECT_EQ(ok(save.arg(QStringLiteral("newer\\n")) + QStringLiteral(" && printf 'more\\n' >> file.txt && cat file.txt")),
              "newer\n6\nnewer\nmore\n");
    sync();
    EXPECT_EQ(drive->bytesOf(QStringLiteral("f")), "newer\nmore\n");
    EXPECT_EQ(drive->count(QStringLiteral("create")), 0);
    EXPECT_EQ(drive->count(QStringLiteral("delete")), 0);
}

TEST_F(FuseMountTest, FilesSavedWhileNothingIsMountedGoIntoTheDrive)
{
    ok(QStringLiteral("printf kept > notes.txt"));
    sync();
    mount.reset();
    // Bare, the folder takes no new files; but a save racing a host's end
    // (or root) may still write there.
    EXPECT_FALSE(QFileInfo(mountPath).permissions() & (QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther));
    ASSERT_EQ(::chmod(QFile::encodeName(mountPath).constData(), 0755), 0);
    ASSERT_TRUE(QDir(mountPath).mkpath(QStringLiteral("Saved/Deeper")));
    for (const auto& [name, bytes] : {std::pair{"saved.txt", "saved"}, {"Saved/Deeper/d.txt", "deep"}, {"notes.txt", "bare"}}) {
        QFile file(mountPath + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == qint64(std::strlen(bytes)));
    }

    QString error;
    mount = FuseMount::mount(*fs, mountPath, mountOptions, &error);
    ASSERT_TRUE(mount) << error.toStdString();
    // Nothing hidden: every file shows in the drive (a name it has already
    // taken " (found)") and is created on the service.
    EXPECT_EQ(ok(QStringLiteral("cat saved.txt Saved/Deeper/d.txt notes.txt 'notes (found).txt'")), "saveddeepkeptbare");
    sync();
    EXPECT_TRUE(drive->namesIn(kRootId).contains(QStringLiteral("saved.txt")));
    EXPECT_TRUE(drive->namesIn(kRootId).contains(QStringLiteral("notes (found).txt")));
    const QString deeper = drive->idNamed(drive->idNamed(kRootId, QStringLiteral("Saved")), QStringLiteral("Deeper"));
    EXPECT_EQ(drive->bytesOf(drive->idNamed(deeper, QStringLiteral("d.txt"))), "deep");
    // A folder with files of its own is never mounted over.
    const QString other = dir.filePath(QStringLiteral("Documents"));
    ASSERT_TRUE(QDir().mkpath(other));
    QFile letter(other + QStringLiteral("/letter.txt"));
    ASSERT_TRUE(letter.open(QIODevice::WriteOnly));
    letter.close();
    EXPECT_FALSE(FuseMount::mount(*fs, other, mountOptions));
    EXPECT_FALSE(FuseMount::mount(*fs, dir.filePath(QStringLiteral(".config")), mountOptions));
    EXPECT_TRUE(QFile::exists(letter.fileName()));
}

TEST_F(FuseMountTest, OddAndRepeatedNamesListWithTheirOwnAttributes)
{
    const QStringList names{QStringLiteral("new\nline.txt"), QStringLiteral("tab\there"), QStringLiteral(" lead"),
                            QStringLiteral("trail "),         QStringLiteral("\u00fcn\u00ef c\u00f6d\u00e9"),
                            QStringLiteral("Report.pdf"),     QStringLiteral("Report.pdf"), QStringLiteral("a/b"),
                            QStringLiteral("\x01ctl"),        QStringLiteral("-rf")};
    for (int i = 0; i < names.size(); ++i)
        drive->put(QStringLiteral("n%1").arg(i), kRootId, names[i], QByteArray(i + 1, 'x'));
    // Every name listed leads to its own item (the sizes tell them apart),
    // from the listing's attributes and from lookups alike.
    const QString sizes = QStringLiteral("find . -mindepth 1 -print0 | xargs -0 stat -c %s | sort -n | tr '\\n' ' '");
    EXPECT_EQ(ok(sizes), "1 2 3 4 5 6 7 8 9 10 ");
    EXPECT_EQ(ok(QStringLiteral("ls -l --quoting-style=c | wc -l")), "11\n");
    EXPECT_EQ(ok(QStringLiteral("sleep 1.2; ") + sizes), "1 2 3 4 5 6 7 8 9 10 ");
    EXPECT_EQ(drive->count(QStringLiteral("fetch")), 0);
}

TEST_F(FuseMountTest, GioListsAndDescribesFilesWithoutDownloadingThem)
{
    drive->put(QStringLiteral("p"), kRootId, QStringLiteral("photo.jpg"), "\xff\xd8\xff\xe0 not really a jpeg");
    drive->put(QStringLiteral("r"), kRootId, QStringLiteral("README"), "plain words\n");
    drive->put(QStringLiteral("d"), kRootId, QStringLiteral("data.unknownext"), QByteArray(5000, 'x'));
    drive->put(QStringLiteral("m"), kRootId, QStringLiteral("local.txt"), "here\n");
    ok(QStringLiteral("cat local.txt > /dev/null"));
    const int fetchesBefore = drive->count(QStringLiteral("fetch"));

    const QString env;
    const QByteArray listing = ok(env + QStringLiteral("gio list -l -a standard::content-type ."));
    EXPECT_TRUE(listing.contains("photo.jpg")) << listing.constData();
    const QByteArray photo = ok(env + QStringLiteral("gio info photo.jpg"));
    EXPECT_TRUE(photo.contains("standard::content-type: image/jpeg")) << photo.constData();
    EXPECT_TRUE(photo.contains("xattr::nuvaro.state: dataless")) << photo.constData();
    const QByteArray readme = ok(env + QStringLiteral("gio info README data.unknownext"));
    EXPECT_TRUE(readme.contains("standard::content-type:")) << readme.constData();
    EXPECT_EQ(drive->count(QStringLiteral("fetch")), fetchesBefore) << readme.constData();
    const QByteArray local = ok(env + QStringLiteral("gio info local.txt"));
    EXPECT_TRUE(local.contains("xattr::nuvaro.state: materialised")) << local.constData();
}

TEST_F(FuseMountTest, ThumbnailingAFolderOfDatalessImagesAndVideosDownloadsNothing)
{
    QByteArray png;
    QBuffer buffer(&png);
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "PNG"));
    drive->put(QStringLiteral("p"), kRootId, QStringLiteral("my photo #1 (\u00e4).png"), png);
    drive->put(QStringLiteral("v"), kRootId, QStringLiteral("clip.mp4"), QByteArray(4096, '\0'));
    drive->put(QStringLiteral("l"), kRootId, QStringLiteral("local.png"), png);
    ok(QStringLiteral("cat local.png > /dev/null"));
    const int fetches = drive->count(QStringLiteral("fetch"));

    // As a file manager: list the folder, then thumbnail what it shows.
    const QByteArray first = ok(QStringLiteral("ls -l > /dev/null && \"$TOOLS/nuvaro-thumbnail-browser\" . | sort"));
    EXPECT_TRUE(first.contains("my photo #1 (\xc3\xa4).png skipped\n")) << first.constData();
    EXPECT_TRUE(first.contains("clip.mp4 skipped\n")) << first.constData();
    EXPECT_FALSE(first.contains("local.png skipped")) << first.constData();
    EXPECT_EQ(drive->count(QStringLiteral("fetch")), fetches);
    // Browsing again changes nothing.
    EXPECT_EQ(ok(QStringLiteral("ls -l > /dev/null && \"$TOOLS/nuvaro-thumbnail-browser\" . | sort | grep -c skipped")), "2\n");
    EXPECT_EQ(drive->count(QStringLiteral("fetch")), fetches);

    // Once its bytes are here, a thumbnail may be made.
    ok(QStringLiteral("cat 'my photo #1 (\u00e4).png' > /dev/null"));
    const QByteArray local = ok(QStringLiteral("\"$TOOLS/nuvaro-thumbnail-browser\" . | sort"));
    EXPECT_FALSE(local.contains("my photo #1 (\xc3\xa4).png skipped")) << local.constData();
    EXPECT_TRUE(local.contains("clip.mp4 skipped\n")) << local.constData();
}
