// The drive's mount against the plain file system beside it: reading a local
// 1 GiB file through the mount against reading its blob directly (cold and
// warm caches), `ls -l` of a folder of 10,000 items once it was listed, and
// the first open of a dataless 100 MiB file (downloaded by the drive's own
// extension from the fake service) against curl fetching the same object.
#include "UploadBenchSupport.h"

#include "common/SharedSession.h"
#include "drive/FileProviderExtension.h"
#include "platform/net/ServiceClient.h"
#include "platform/fileprovider/ItemIdentifiers.h"
#include "platform/fileprovider/host/DriveFileSystem.h"
#include "platform/fileprovider/host/DriveHost.h"
#include "platform/fileprovider/host/FuseMount.h"

#include "support/FakeService.h"
#include "support/StandInExtension.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fp = nuvaro::platform::fp;
using fp::host::DriveFileSystem;

namespace {

constexpr qint64 kGiB = qint64(1) << 30;
const QString kDomain = QStringLiteral("nuvaro-drive-bench");

// Runs `work` on a thread of its own while this one serves the mount. This
// thread sleeps between the mount's requests, as the host's event loop
// does: spinning, it would take a processor from the reader it is measured
// against on a busy machine, which the direct read it is compared with
// never pays.
template <typename Work>
auto offThread(Work work)
{
    std::atomic<bool> done{false};
    decltype(work()) result{};
    std::thread worker([&] {
        result = work();
        done = true;
        QMetaObject::invokeMethod(QCoreApplication::instance(), [] {}, Qt::QueuedConnection); // wakes the loop
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    worker.join();
    return result;
}

// Seconds to read `path` whole (1 MiB reads); `dropCache` first drops its
// pages from the kernel's cache. Negative on failure.
double readSeconds(const QString& path, bool dropCache)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (dropCache) {
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    }
    std::vector<char> buffer(1 << 20);
    QElapsedTimer timer;
    timer.start();
    qint64 total = 0;
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got <= 0) {
            if (got < 0)
                total = -1;
            break;
        }
        total += got;
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    ::close(fd);
    return total < 0 ? -1 : seconds;
}

// Drops the pages of the file at `path` from the kernel's cache.
void dropPages(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

// A bench tool's FUSE file system mounted on a folder, in a process of its
// own, while this lives.
struct ToolMount {
    QProcess process;
    QString folder;

    // Starts `program` with `arguments` to mount `mountFolder` (made if
    // need be), and waits until `ready` holds: false when it did not in 10 s.
    bool start(const QString& program, const QStringList& arguments, const QString& mountFolder,
               const std::function<bool()>& ready)
    {
        folder = mountFolder;
        if (!QDir().mkpath(folder))
            return false;
        process.start(program, arguments);
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 10000 && process.state() != QProcess::NotRunning) {
            if (ready())
                return true;
            process.waitForFinished(20);
        }
        return false;
    }
    ~ToolMount()
    {
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
            QProcess::execute(QStringLiteral("fusermount3"), {QStringLiteral("-u"), QStringLiteral("-z"), folder});
        }
    }
};

// The ceiling's mount: nuvaro-fuse-forward showing `backing` as
// <folder>/file.
struct ForwardMount : ToolMount {
    QString file;

    bool start(const QString& backing, const QString& mountFolder)
    {
        file = mountFolder + QStringLiteral("/file");
        return ToolMount::start(QStringLiteral(NUVARO_FUSE_FORWARD), {backing, mountFolder}, mountFolder,
                                [&] { return QFileInfo(file).size() == QFileInfo(backing).size(); });
    }
};

// The plainest FUSE file system a copy can write into: nuvaro-fuse-tree
// showing the folder `backing` at `mountFolder`.
struct TreeMount : ToolMount {
    bool start(const QString& backing, const QString& mountFolder)
    {
        const auto deviceOf = [](const QString& path) {
            struct stat st {};
            return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_dev : dev_t(0);
        };
        const dev_t backingDevice = deviceOf(backing);
        return ToolMount::start(QStringLiteral(NUVARO_FUSE_TREE), {backing, mountFolder}, mountFolder, [&] {
            const dev_t device = deviceOf(mountFolder);
            return device != 0 && device != backingDevice;
        });
    }
};

// A mounted domain over a stand-in drive, in the bench's data folder (on
// disk, not in memory).
struct MountedDrive {
    // In `base`: the bench's data folder, or one a user may write.
    explicit MountedDrive(const QString& base = QStringLiteral(NUVARO_BENCH_DIR)) : dir(base + QStringLiteral("/mount-XXXXXX")) {}
    QTemporaryDir dir;
    std::unique_ptr<fp::host::DriveHost> host;
    std::shared_ptr<nuvaro::test::StandInExtension> drive;
    std::unique_ptr<DriveFileSystem> fs;
    std::unique_ptr<fp::host::FuseMount> mount;
    QString mountPath;

    bool start(fp::host::FuseMount::Options mountOptions = {})
    {
        QString error;
        host = fp::host::DriveHost::open({dir.filePath(QStringLiteral("data")), dir.filePath(QStringLiteral("home"))}, &error);
        if (!host || host->addDomain({kDomain, QStringLiteral("Nuvaro Drive")}))
            return false;
        drive = std::make_shared<nuvaro::test::StandInExtension>(*host->files().temporaryFolder(kDomain));
        DriveFileSystem::Options options;
        options.quietPeriod = std::chrono::hours(1); // nothing is sent while the bench runs
        options.uid = ::getuid();
        options.gid = ::getgid();
        fs = std::make_unique<DriveFileSystem>(*host, kDomain, drive, options);
        mountPath = dir.filePath(QStringLiteral("Nuvaro Drive"));
        mount = fp::host::FuseMount::mount(*fs, mountPath, mountOptions, &error);
        if (!mount)
            std::fprintf(stderr, "cannot mount: %s\n", qPrintable(error));
        return bool(mount);
    }
    ~MountedDrive()
    {
        mount.reset();
        // The bare folder is read-only: given back, its folder can go.
        if (!mountPath.isEmpty())
            fp::host::FuseMount::giveBack(mountPath, kDomain);
        fs.reset();
        host.reset();
    }
};

double gigabytesPerSecond(double seconds) { return double(kGiB) / seconds / 1e9; }

// Mounts `mounted` (passthrough as asked) and copies `source` into it as
// big.bin; the path of its blob (its local bytes), or none.
std::optional<QString> writeThroughMount(MountedDrive& mounted, const QString& source, bool passthrough)
{
    fp::host::FuseMount::Options mountOptions;
    mountOptions.passthrough = passthrough;
    if (!mounted.start(mountOptions))
        return std::nullopt;
    const QString inMount = mounted.mountPath + QStringLiteral("/big.bin");
    const bool copied = offThread([&] { return QProcess::execute(QStringLiteral("cp"), {source, inMount}) == 0; });
    const auto item = mounted.host->store().childrenNamed(kDomain, QString::fromLatin1(fp::ItemIdentifiers::rootContainer),
                                                          QStringLiteral("big.bin"));
    const std::optional<QString> blob = item.empty() ? std::nullopt : mounted.fs->blobPath(item.front().item.identifier);
    if (!copied || !blob || QFileInfo(*blob).size() != kGiB)
        return std::nullopt;
    return blob;
}

// The kernel reads open files from their blobs itself, which it allows root
// alone. (How users read: BM_MountReadAsUser.)
void BM_MountRead(benchmark::State& state)
{
    const QString how = QStringLiteral("root, kernel reads");
    nuvaro::bench::ensureApplication();
    if (!QFile::exists(QStringLiteral("/dev/fuse")) || ::geteuid() != 0) {
        state.SkipWithError("mounting needs /dev/fuse and root");
        return;
    }
    const QString source = nuvaro::bench::sourceFile(kGiB);
    for (auto _ : state) {
        MountedDrive mounted;
        const std::optional<QString> blob = source.isEmpty() ? std::nullopt : writeThroughMount(mounted, source, true);
        if (!blob) {
            state.SkipWithError("cannot write the file through the mount");
            return;
        }
        const QString inMount = mounted.mountPath + QStringLiteral("/big.bin");
        const auto cold = nuvaro::bench::compareInTurns(
            3, [&]() -> std::optional<double> {
                const double seconds = offThread([&] {
                    // The blob's pages go too: the mount reads it.
                    dropPages(*blob);
                    return readSeconds(inMount, true);
                });
                return seconds > 0 ? std::optional<double>(seconds) : std::nullopt;
            },
            [&]() -> std::optional<double> {
                const double seconds = readSeconds(*blob, true);
                return seconds > 0 ? std::optional<double>(seconds) : std::nullopt;
            });
        offThread([&] { return readSeconds(inMount, false); });
        readSeconds(*blob, false);
        const auto warm = nuvaro::bench::compareInTurns(
            3, [&]() -> std::optional<double> {
                const double seconds = offThread([&] { return readSeconds(inMount, false); });
                return seconds > 0 ? std::optional<double>(seconds) : std::nullopt;
            },
            [&]() -> std::optional<double> {
                const double seconds = readSeconds(*blob, false);
                return seconds > 0 ? std::optional<double>(seconds) : std::nullopt;
            });
        if (!cold || !warm) {
            state.SkipWithError("a read failed");
            return;
        }
        nuvaro::bench::reportFigure(QStringLiteral("mount read, 1 GiB cold, direct"), gigabytesPerSecond(cold->referenceSeconds), QStringLiteral("GB/s"));
        nuvaro::bench::reportFigure(QStringLiteral("mount read, 1 GiB cold, through the mount (%1)").arg(how), gigabytesPerSecond(cold->oursSeconds), QStringLiteral("GB/s"));
        nuvaro::bench::reportAtLeast(QStringLiteral("mount read vs direct, 1 GiB cold (%1)").arg(how),
                                     cold->referenceSeconds / cold->oursSeconds, QStringLiteral("x"), 0.7);
        nuvaro::bench::reportFigure(QStringLiteral("mount read, 1 GiB warm, direct"), gigabytesPerSecond(warm->referenceSeconds), QStringLiteral("GB/s"));
        nuvaro::bench::reportFigure(QStringLiteral("mount read, 1 GiB warm, through the mount (%1)").arg(how), gigabytesPerSecond(warm->oursSeconds), QStringLiteral("GB/s"));
        nuvaro::bench::reportAtLeast(QStringLiteral("mount read vs direct, 1 GiB warm (%1)").arg(how), warm->referenceSeconds / warm->oursSeconds,
                                     QStringLiteral("x"), 0.9);
        state.SetIterationTime(cold->oursSeconds);
    }
}

// The 1 GiB source as a user reads it: the bench's own when it may read
// it, else one made in the user's temporary folder.
QString userSourceFile()
{
    const QString shared = QStringLiteral(NUVARO_BENCH_DIR "/bench-data/upload-source-%1.bin").arg(kGiB);
    if (QFileInfo(shared).isReadable() && QFileInfo(shared).size() == kGiB)
        return shared;
    const QString own = QDir::temp().filePath(QStringLiteral("mount-source.bin"));
    if (QFileInfo(own).size() == kGiB)
        return own;
    QProcess head;
    head.setStandardOutputFile(own);
    head.start(QStringLiteral("head"), {QStringLiteral("-c"), QString::number(kGiB), QStringLiteral("/dev/urandom")});
    return head.waitForFinished(-1) && head.exitCode() == 0 && QFileInfo(own).size() == kGiB ? own : QString();
}

// How users read the drive: the kernel refuses them passthrough, so the
// host serves every read of an open file, and every page the kernel caches
// for a user's FUSE file is 4 KiB. What bounds that is the kernel, not the
// host: the plainest FUSE file system reading the same blob (the ceiling),
// mounted beside it in the same run, is the reference, for the first read
// (nothing cached) and for a repeat read (from the mount's page cache). The
// file filled first reads slower, so the two take turns at going first.
// Direct reads of the blob are shown beside them. Runs as a user who is not
// root: scripts/bench runs it through scripts/lib/as-test-user.
void BM_MountReadAsUser(benchmark::State& state)
{
    const QString how = QStringLiteral("as a user, host reads");
    nuvaro::bench::ensureApplication();
    if (!QFile::exists(QStringLiteral("/dev/fuse")) || ::geteuid() == 0) {
        state.SkipWithError("runs as a user who is not root, with /dev/fuse (scripts/bench runs it so)");
        return;
    }
    const QString source = userSourceFile();
    for (auto _ : state) {
        MountedDrive mounted(QDir::tempPath());
        const std::optional<QString> blob = source.isEmpty() ? std::nullopt : writeThroughMount(mounted, source, false);
        if (!blob) {
            state.SkipWithError("cannot write the file through the mount");
            return;
        }
        const QString inMount = mounted.mountPath + QStringLiteral("/big.bin");
        ForwardMount ceiling;
        if (!ceiling.start(*blob, mounted.dir.filePath(QStringLiteral("ceiling")))) {
            state.SkipWithError("cannot mount the ceiling's FUSE file system");
            return;
        }
        const auto measured = [](double seconds) { return seconds > 0 ? std::optional<double>(seconds) : std::nullopt; };
        // First reads: nothing cached, the blob's pages included.
        const auto coldRead = [&](const QString& path) {
            return measured(offThread([&] {
                dropPages(*blob);
                return readSeconds(path, true);
            }));
        };
        const auto first = nuvaro::bench::compareInTurns(3, [&] { return coldRead(inMount); },
                                                         [&] { return coldRead(ceiling.file); });
        const auto firstDirect = nuvaro::bench::compareInTurns(3, [&] { return coldRead(inMount); },
                                                               [&] { return measured(readSeconds(*blob, true)); });
        // Repeat reads: both files filled anew each round, ours first in
        // one round and the ceiling's first in the next, then read again.
        std::optional<nuvaro::bench::Comparison> repeat = nuvaro::bench::Comparison{1e300, 1e300};
        for (int round = 0; round < 4 && repeat; ++round) {
            const bool oursFirst = round % 2 == 0;
            const QString& filledFirst = oursFirst ? inMount : ceiling.file;
            const QString& filledNext = oursFirst ? ceiling.file : inMount;
            // Opening a file of the mount waits for this thread.
            offThread([&] {
                dropPages(inMount);
                dropPages(ceiling.file);
                return 0;
            });
            offThread([&] { return readSeconds(filledFirst, false); });
            offThread([&] { return readSeconds(filledNext, false); });
            const auto turns = nuvaro::bench::compareInTurns(
                1, [&] { return measured(offThread([&] { return readSeconds(inMount, false); })); },
                [&] { return measured(offThread([&] { return readSeconds(ceiling.file, false); })); });
            if (turns) {
                repeat->oursSeconds = std::min(repeat->oursSeconds, turns->oursSeconds);
                repeat->referenceSeconds = std::min(repeat->referenceSeconds, turns->referenceSeconds);
            } else {
                repeat.reset();
            }
        }
        readSeconds(*blob, false);
        double repeatDirect = 1e300;
        for (int round = 0; round < 3; ++round)
            repeatDirect = std::min(repeatDirect, readSeconds(*blob, false));
        if (!first || !firstDirect || !repeat || repeatDirect <= 0) {
            state.SkipWithError("a read failed");
            return;
        }
        nuvaro::bench::reportFigure(QStringLiteral("mount read, 1 GiB first read, plain FUSE ceiling"),
                                    gigabytesPerSecond(first->referenceSeconds), QStringLiteral("GB/s"));
        nuvaro::bench::reportFigure(QStringLiteral("mount read, 1 GiB first read, through the mount (%1)").arg(how),
                                    gigabytesPerSecond(first->oursSeconds), QStringLiteral("GB/s"));
        nuvaro::bench::reportAtLeast(QStringLiteral("mount read vs plain FUSE ceiling, 1 GiB first read (%1)").arg(how),
                                     first->referenceSeconds / first->oursSeconds, QStringLiteral("x"), 0.8);
        nuvaro::bench::reportFigure(QStringLiteral("mount read, 1 GiB repeat read, plain FUSE ceiling"),
                                    gigabytesPerSecond(repeat->referenceSeconds), QStringLiteral("GB/s"));
        nuvaro::bench::reportFigure(QStringLiteral("mount read, 1 GiB repeat read, through the mount (%1)").arg(how),
                                    gigabytesPerSecond(repeat->oursSeconds), QStringLiteral("GB/s"));
        nuvaro::bench::reportAtLeast(QStringLiteral("mount read vs plain FUSE ceiling, 1 GiB repeat read (%1)").arg(how),
                                     repeat->referenceSeconds / repeat->oursSeconds, QStringLiteral("x"), 0.9);
        nuvaro::bench::reportFigure(QStringLiteral("mount read vs direct, 1 GiB first read (%1)").arg(how),
                                    firstDirect->referenceSeconds / firstDirect->oursSeconds, QStringLiteral("x"));
        nuvaro::bench::reportFigure(QStringLiteral("mount read vs direct, 1 GiB repeat read (%1)").arg(how),
                                    repeatDirect / repeat->oursSeconds, QStringLiteral("x"));
        state.SetIterationTime(first->oursSeconds);
    }
}

void BM_MountListing(benchmark::State& state)
{
    nuvaro::bench::ensureApplication();
    if (!QFile::exists(QStringLiteral("/dev/fuse")) || ::geteuid() != 0) {
        state.SkipWithError("mounting needs /dev/fuse and root");
        return;
    }
    for (auto _ : state) {
        MountedDrive mounted;
        if (!mounted.start()) {
            state.SkipWithError("cannot set up the mount");
            return;
        }
        const QString root = QString::fromLatin1(fp::ItemIdentifiers::rootContainer);
        mounted.drive->put(QStringLiteral("many"), root, QStringLiteral("Many"), {}, true);
        for (int i = 0; i < 10000; ++i)
            mounted.drive->put(QStringLiteral("f%1").arg(i), QStringLiteral("many"), QStringLiteral("file %1.txt").arg(i), "x");
        const auto list = [&] {
            return offThread([&] {
                QProcess ls;
                ls.setStandardOutputFile(QProcess::nullDevice());
                QElapsedTimer timer;
                timer.start();
                ls.start(QStringLiteral("ls"), {QStringLiteral("-l"), mounted.mountPath + QStringLiteral("/Many")});
                const bool ok = ls.waitForFinished(60000) && ls.exitCode() == 0;
                return ok ? double(timer.nsecsElapsed()) / 1e9 : -1.0;
            });
        };
        const double first = list();
        double best = -1;
        for (int round = 0; round < 3; ++round) {
            const double seconds = list();
            if (seconds > 0 && (best < 0 || seconds < best))
                best = seconds;
        }
        if (first < 0 || best < 0) {
            state.SkipWithError("ls failed");
            return;
        }
        nuvaro::bench::reportFigure(QStringLiteral("mount ls -l of 10,000 items, first (listed from the drive)"), first,
                                    QStringLiteral("s"));
        std::printf("bench mount ls -l of 10,000 items after the first listing: %.3f s (goal <= 0.5)\n", best);
        state.SetIterationTime(best);
    }
}

// An environment variable set while it lives.
class EnvironmentFor {
public:
    EnvironmentFor(const char* name, const QString& value) : m_name(name), m_had(qEnvironmentVariableIsSet(name)),
                                                              m_old(qgetenv(name))
    {
        qputenv(name, QFile::encodeName(value));
    }
    ~EnvironmentFor()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    EnvironmentFor(const EnvironmentFor&) = delete;
    EnvironmentFor& operator=(const EnvironmentFor&) = delete;

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

// The seconds `curl` took to GET `url` into `path` (its own measure), or
// nullopt when it failed.
std::optional<double> curlGetSeconds(const QUrl& url, const QString& path)
{
    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("--globoff"), QStringLiteral("-o"), path,
                                        QStringLiteral("-w"), QStringLiteral("%{http_code} %{time_total}"),
                                        url.toString(QUrl::FullyEncoded)});
    if (!curl.waitForFinished(-1) || curl.exitStatus() != QProcess::NormalExit || curl.exitCode() != 0)
        return std::nullopt;
    const QList<QByteArray> out = curl.readAllStandardOutput().trimmed().split(' ');
    bool ok = false;
    const double seconds = out.size() == 2 && out.at(0) == "200" ? out.at(1).toDouble(&ok) : 0;
    return ok && seconds > 0 ? std::optional<double>(seconds) : std::nullopt;
}

// The host as nuvaro-drive runs it, its data and the mount in `dir`: the
// domain of `user` mounted and served by the drive's extension through the
// service at `base`. None when it can't start.
std::unique_ptr<fp::host::DriveHost> startDriveHost(const QTemporaryDir& dir, const QUrl& base, const QString& user)
{
    fp::host::DriveHost::Options options;
    options.dataPath = dir.filePath(QStringLiteral("data"));
    options.mountParent = dir.path();
    options.userId = user;
    options.extensionFor = [base](const fp::Domain& domain) -> std::shared_ptr<fp::ReplicatedExtension> {
        return std::make_shared<nuvaro::drive::FileProviderExtension>(domain, base);
    };
    QString error;
    std::unique_ptr<fp::host::DriveHost> host = fp::host::DriveHost::open(options, &error);
    if (!host || host->addDomain({QStringLiteral("nuvaro-drive-") + user, QStringLiteral("Nuvaro Drive")}))
        return nullptr;
    return host;
}

void BM_MountFirstOpen(benchmark::State& state)
{
    nuvaro::bench::ensureApplication();
    if (!QFile::exists(QStringLiteral("/dev/fuse")) || ::geteuid() != 0) {
        state.SkipWithError("mounting needs /dev/fuse and root");
        return;
    }
    constexpr qint64 kSize = qint64(100) << 20;
    const QString source = nuvaro::bench::sourceFile(kSize);
    for (auto _ : state) {
        // The service's drive holds the file; its bytes come over 127.0.0.1.
        QTemporaryDir dir{QStringLiteral(NUVARO_BENCH_DIR "/first-open-XXXXXX")};
        const QString tree = dir.filePath(QStringLiteral("tree"));
        if (source.isEmpty() || !QDir().mkpath(tree) || !QFile::copy(source, tree + QStringLiteral("/big.bin"))) {
            state.SkipWithError("cannot make the drive's file");
            return;
        }
        nuvaro::bench::UploadReceiver service({false, {QStringLiteral("--drive"), tree}});
        if (!service.isRunning()) {
            state.SkipWithError("the fake service did not start");
            return;
        }
        // This user's session and caches live in the bench's folder while it
        // runs.
        const QString user = QStringLiteral("00000000-0000-4000-8000-000000000001");
        const QString token = QStringLiteral("bench-token");
        const EnvironmentFor data("XDG_DATA_HOME", dir.filePath(QStringLiteral("xdg-data")));
        const EnvironmentFor cache("XDG_CACHE_HOME", dir.filePath(QStringLiteral("xdg-cache")));
        nuvaro::common::SharedSession::write({token, QStringLiteral("bench-refresh"), user, QDateTime::currentDateTimeUtc()});

        // The signed URL the extension will use, for curl.
        nuvaro::platform::ServiceClient client(service.baseUrl());
        const auto listed = QCoro::waitFor(client.rpc(
            QStringLiteral("drive_sync_list"),
            QJsonObject{{QStringLiteral("p_folder_id"), QJsonValue::Null}, {QStringLiteral("p_cursor"), QJsonValue::Null},
                        {QStringLiteral("p_limit"), QJsonValue::Null}},
            token));
        const QString fileId = listed.ok() ? listed.value().json.toObject().value(QLatin1String("items")).toArray().at(0)
                                                 .toObject().value(QLatin1String("id")).toString()
                                           : QString();
        const auto signedUrl = QCoro::waitFor(client.rpc(
            QStringLiteral("files_get_signed_url"),
            QJsonObject{{QStringLiteral("p_file_id"), fileId}, {QStringLiteral("p_expires_in"), QJsonValue::Null}}, token));
        const QUrl objectUrl(signedUrl.ok() ? signedUrl.value().json.toObject().value(QLatin1String("download_url")).toString()
                                            : QString());
        if (fileId.isEmpty() || !objectUrl.isValid() || objectUrl.host() != QLatin1String("127.0.0.1")) {
            state.SkipWithError("the fake drive does not list the file");
            return;
        }

        const QString domain = QStringLiteral("nuvaro-drive-") + user; // the domain of that user
        std::unique_ptr<fp::host::DriveHost> host = startDriveHost(dir, service.baseUrl(), user);
        if (!host) {
            state.SkipWithError("cannot start the drive host");
            return;
        }
        const QString inMount = dir.filePath(QStringLiteral("Nuvaro Drive/big.bin"));
        // Listed first: the open alone is measured.
        QElapsedTimer waited;
        waited.start();
        while (!offThread([&] { return QFileInfo::exists(inMount); }) && waited.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        const auto item = host->store().childrenNamed(domain, QString::fromLatin1(fp::ItemIdentifiers::rootContainer),
                                                      QStringLiteral("big.bin"));
        if (item.empty() || item.front().materialised) {
            state.SkipWithError("the mount does not show the dataless file");
            return;
        }
        const QString identifier = item.front().item.identifier;

        const auto firstOpen = [&]() -> std::optional<double> {
            // Dataless again (after the previous round), with nothing cached.
            QElapsedTimer evicting;
            evicting.start();
            while (host->evict(domain, identifier) && evicting.elapsed() < 10000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            const auto current = host->store().item(domain, identifier);
            if (!current || current->materialised)
                return std::nullopt;
            const double seconds = offThread([&] {
                QElapsedTimer timer;
                timer.start();
                const int fd = ::open(QFile::encodeName(inMount).constData(), O_RDONLY | O_CLOEXEC);
                const double elapsed = double(timer.nsecsElapsed()) / 1e9;
                if (fd < 0)
                    return -1.0;
                ::close(fd);
                return elapsed;
            });
            return seconds > 0 ? std::optional<double>(seconds) : std::nullopt;
        };
        const QString curlTarget = dir.filePath(QStringLiteral("curl.bin"));
        const auto turns = nuvaro::bench::compareInTurns(3, firstOpen, [&] {
            const std::optional<double> seconds = curlGetSeconds(objectUrl, curlTarget);
            // Its pages go unwritten: no writeback left behind for the next turn.
            QFile::remove(curlTarget);
            return seconds;
        });
        host.reset();
        if (!turns) {
            state.SkipWithError("an open or a curl GET failed");
            return;
        }
        nuvaro::bench::reportFigure(QStringLiteral("mount first open of a dataless 100 MiB file, curl GET"),
                                    turns->referenceSeconds, QStringLiteral("s"));
        std::printf("bench mount first open of a dataless 100 MiB file: %.3f s (goal <= %.3f)\n", turns->oursSeconds,
                    turns->referenceSeconds + 0.05);
        state.SetIterationTime(turns->oursSeconds);
    }
}


// ---- Many small files to the service ----

// The small files of the bench: `count` files of 1 to 8 KiB of varied bytes
// in `folder`.
bool writeSmallFiles(const QString& folder, int count)
{
    if (!QDir().mkpath(folder))
        return false;
    for (int i = 0; i < count; ++i) {
        const qint64 size = 1024 + (qint64(i) * 2654435761LL) % (7 * 1024 + 1);
        QByteArray bytes(size, '\0');
        nuvaro::test::FakeService::fillPattern(bytes.data(), i * 8191, size);
        QFile file(QStringLiteral("%1/file-%2.bin").arg(folder).arg(i, 4, 10, QLatin1Char('0')));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != size)
            return false;
    }
    return true;
}

// The seconds one curl took to PUT every file of `files` to its URL in
// `urls`, one after another over the connection it keeps alive; nullopt
// when a PUT failed.
std::optional<double> curlPutAllSeconds(const QStringList& files, const QList<QUrl>& urls, const QString& configPath)
{
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return std::nullopt;
    for (qsizetype i = 0; i < files.size(); ++i) {
        config.write("url = \"" + urls.at(i).toEncoded() + "\"\n");
        config.write("upload-file = \"" + QFile::encodeName(files.at(i)) + "\"\n");
        config.write("output = \"/dev/null\"\n");
    }
    config.close();
    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("--globoff"), QStringLiteral("-H"),
                                        QStringLiteral("Expect:"), QStringLiteral("-w"), QStringLiteral("%{http_code}\\n"),
                                        QStringLiteral("-K"), configPath});
    QElapsedTimer timer;
    timer.start();
    if (!curl.waitForFinished(-1) || curl.exitStatus() != QProcess::NormalExit || curl.exitCode() != 0)
        return std::nullopt;
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    const QList<QByteArray> codes = curl.readAllStandardOutput().trimmed().split('\n');
    if (codes.size() != files.size() || !std::all_of(codes.begin(), codes.end(), [](const QByteArray& code) { return code == "200"; }))
        return std::nullopt;
    return seconds;
}

// 2,000 files of 1 to 8 KiB copied into the mount until every one is on
// the service (the drive's own extension uploading them to the fake
// service), against curl sending the same files to the same service one
// after another over one kept-alive connection. The copy must not make the
// drive report the service offline. Shown beside: the copy into the mount
// alone, and the same copy into the plainest FUSE file system there is.
void BM_MountSmallFilesToService(benchmark::State& state)
{
    nuvaro::bench::ensureApplication();
    if (!QFile::exists(QStringLiteral("/dev/fuse")) || ::geteuid() != 0) {
        state.SkipWithError("mounting needs /dev/fuse and root");
        return;
    }
    constexpr int kFiles = 2000;
    for (auto _ : state) {
        QTemporaryDir dir{QStringLiteral(NUVARO_BENCH_DIR "/small-files-XXXXXX")};
        const QString source = dir.filePath(QStringLiteral("source"));
        const QString tree = dir.filePath(QStringLiteral("tree"));
        if (!writeSmallFiles(source, kFiles) || !QDir().mkpath(tree)) {
            state.SkipWithError("cannot make the files");
            return;
        }
        nuvaro::bench::UploadReceiver service({false, {QStringLiteral("--drive"), tree}});
        if (!service.isRunning()) {
            state.SkipWithError("the fake service did not start");
            return;
        }
        QStringList files;
        QList<QUrl> urls;
        for (const QString& name : QDir(source).entryList(QDir::Files, QDir::Name)) {
            files.append(QDir(source).filePath(name));
            urls.append(service.presign("PUT", QStringLiteral("curl/") + name));
            if (!urls.constLast().isValid()) {
                state.SkipWithError("cannot presign the reference's URLs");
                return;
            }
        }

        const QString user = QStringLiteral("00000000-0000-4000-8000-000000000001");
        const QUrl base = service.baseUrl();
        const EnvironmentFor data("XDG_DATA_HOME", dir.filePath(QStringLiteral("xdg-data")));
        const EnvironmentFor cache("XDG_CACHE_HOME", dir.filePath(QStringLiteral("xdg-cache")));
        nuvaro::common::SharedSession::write({QStringLiteral("bench-token"), QStringLiteral("bench-refresh"), user,
                                              QDateTime::currentDateTimeUtc()});
        // Every "<what>: offline" the extension logs.
        std::atomic<int> offline{0};
        const int observer = nuvaro::platform::SystemLog::addObserver([&offline](const nuvaro::platform::LogEntry& entry) {
            if (entry.message.endsWith(QLatin1String(": offline")))
                ++offline;
        });

        const QString domain = QStringLiteral("nuvaro-drive-") + user;
        std::unique_ptr<fp::host::DriveHost> host = startDriveHost(dir, base, user);
        if (!host) {
            nuvaro::platform::SystemLog::removeObserver(observer);
            state.SkipWithError("cannot start the drive host");
            return;
        }
        const QString mountPath = dir.filePath(QStringLiteral("Nuvaro Drive"));
        const QString root = QString::fromLatin1(fp::ItemIdentifiers::rootContainer);

        // One round: the files copied into a new folder of the mount, timed
        // until no item of the domain has a change left to send.
        int round = 0;
        double bestCopySeconds = 0;
        const auto ours = [&]() -> std::optional<double> {
            const QString folder = QStringLiteral("copy-%1").arg(++round);
            QElapsedTimer timer;
            timer.start();
            const bool copied = offThread([&] {
                return QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-r"), source, mountPath + QLatin1Char('/') + folder}) == 0;
            });
            if (!copied)
                return std::nullopt;
            const double copySeconds = double(timer.nsecsElapsed()) / 1e9;
            while (timer.elapsed() < 600000) {
                // Looked at now and then: the host's thread is the one measured.
                QEventLoop pause;
                QTimer::singleShot(50, &pause, &QEventLoop::quit);
                pause.exec();
                if (host->store().pendingCount(domain) > 0)
                    continue;
                const auto made = host->store().childrenNamed(domain, root, folder);
                if (!made.empty() && host->store().children(domain, made.front().item.identifier).size() == size_t(kFiles)) {
                    bestCopySeconds = bestCopySeconds > 0 ? std::min(bestCopySeconds, copySeconds) : copySeconds;
                    return double(timer.nsecsElapsed()) / 1e9;
                }
            }
            return std::nullopt;
        };
        // What bounds the copy itself: the same copy into a new folder of
        // the plainest FUSE file system, its backing folder on the file
        // system that holds the drive's cache, timed once before our round
        // and once after the next (so that neither always goes first).
        TreeMount plain;
        const QString plainBacking = dir.filePath(QStringLiteral("plain-backing"));
        if (!QDir().mkpath(plainBacking) || !plain.start(plainBacking, dir.filePath(QStringLiteral("plain-mount")))) {
            host.reset();
            nuvaro::platform::SystemLog::removeObserver(observer);
            state.SkipWithError("cannot mount the plainest FUSE file system");
            return;
        }
        int plainRound = 0;
        double bestPlainSeconds = 0;
        const auto plainCopy = [&] {
            const QString folder = QStringLiteral("copy-%1").arg(++plainRound);
            QElapsedTimer timer;
            timer.start();
            const bool copied = offThread([&] {
                return QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-r"), source, plain.folder + QLatin1Char('/') + folder}) == 0;
            });
            const double seconds = double(timer.nsecsElapsed()) / 1e9;
            if (!copied || QDir(plainBacking + QLatin1Char('/') + folder).entryList(QDir::Files).size() != kFiles)
                return false;
            bestPlainSeconds = bestPlainSeconds > 0 ? std::min(bestPlainSeconds, seconds) : seconds;
            return true;
        };
        bool plainCopied = true;
        const auto oursBesidePlain = [&]() -> std::optional<double> {
            const bool plainFirst = round % 2 == 0;
            if (plainFirst && !(plainCopied = plainCopy()))
                return std::nullopt;
            const std::optional<double> seconds = ours();
            if (seconds && !plainFirst && !(plainCopied = plainCopy()))
                return std::nullopt;
            return seconds;
        };
        const QString config = dir.filePath(QStringLiteral("curl.config"));
        const auto turns = nuvaro::bench::compareInTurns(2, oursBesidePlain, [&] { return curlPutAllSeconds(files, urls, config); });
        host.reset();
        nuvaro::platform::SystemLog::removeObserver(observer);
        if (!plainCopied) {
            state.SkipWithError("the copy into the plainest FUSE file system failed");
            return;
        }
        if (!turns) {
            state.SkipWithError("a copy did not reach the service, or a curl PUT failed");
            return;
        }
        const double oursRate = kFiles / turns->oursSeconds;
        const double curlRate = kFiles / turns->referenceSeconds;
        // Where the time goes: the copy into the mount alone, which the
        // uploads follow while it runs.
        nuvaro::bench::reportFigure(QStringLiteral("mount %1 small files, the copy into the mount alone").arg(kFiles),
                                    kFiles / bestCopySeconds, QStringLiteral("files/s"));
        nuvaro::bench::reportFigure(QStringLiteral("mount %1 small files, the same copy into the plainest FUSE file system").arg(kFiles),
                                    kFiles / bestPlainSeconds, QStringLiteral("files/s"));
        std::printf("bench mount %d small files to the service: %.0f files/s, curl over one kept-alive connection %.0f "
                    "files/s: %.2f x (goal >= 1.0)\n",
                    kFiles, oursRate, curlRate, oursRate / curlRate);
        // Every new file waits a quiet period after its last close before it
        // goes (an editor writes a file in several opens): the rate past
        // that wait, beside curl's, shows what the rest of the way costs.
        const double quiet = std::chrono::duration<double>(DriveFileSystem::Options{}.quietPeriod).count();
        const double pastQuietRate = kFiles / std::max(turns->oursSeconds - quiet, 1e-3);
        std::printf("bench mount %d small files to the service past the %.0f s quiet period: %.0f files/s, curl over one "
                    "kept-alive connection %.0f files/s: %.2f x\n",
                    kFiles, quiet, pastQuietRate, curlRate, pastQuietRate / curlRate);
        std::printf("bench mount %d small files to the service, offline errors: %d (goal <= 0)\n", kFiles, offline.load());
        std::fflush(stdout);
        state.SetIterationTime(turns->oursSeconds);
    }
}

} // namespace

BENCHMARK(BM_MountRead)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_MountReadAsUser)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_MountListing)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_MountFirstOpen)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_MountSmallFilesToService)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
