// The drive's mount against the plain file system beside it: reading a local
// 1 GiB file through the mount against reading its blob directly (cold and
// warm caches), and `ls -l` of a folder of 10,000 items once it was listed.
#include "UploadBenchSupport.h"

#include "platform/fileprovider/ItemIdentifiers.h"
#include "platform/fileprovider/host/DriveFileSystem.h"
#include "platform/fileprovider/host/DriveHost.h"
#include "platform/fileprovider/host/FuseMount.h"

#include "support/StandInExtension.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace fp = nuvaro::platform::fp;
using fp::host::DriveFileSystem;

namespace {

constexpr qint64 kGiB = qint64(1) << 30;
const QString kDomain = QStringLiteral("nuvaro-drive-bench");

// Runs `work` on a thread of its own while this one serves the mount.
template <typename Work>
auto offThread(Work work)
{
    std::atomic<bool> done{false};
    decltype(work()) result{};
    std::thread worker([&] {
        result = work();
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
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

// A mounted domain over a stand-in drive, in the bench's data folder (on
// disk, not in memory).
struct MountedDrive {
    QTemporaryDir dir{QStringLiteral(NUVARO_BENCH_DIR "/mount-XXXXXX")};
    std::unique_ptr<fp::host::DriveHost> host;
    std::shared_ptr<nuvaro::test::StandInExtension> drive;
    std::unique_ptr<DriveFileSystem> fs;
    std::unique_ptr<fp::host::FuseMount> mount;
    QString mountPath;

    bool start()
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
        mount = fp::host::FuseMount::mount(*fs, mountPath, &error);
        if (!mount)
            std::fprintf(stderr, "cannot mount: %s\n", qPrintable(error));
        return bool(mount);
    }
    ~MountedDrive()
    {
        mount.reset();
        fs.reset();
        host.reset();
    }
};

void BM_MountRead(benchmark::State& state)
{
    nuvaro::bench::ensureApplication();
    if (!QFile::exists(QStringLiteral("/dev/fuse")) || ::geteuid() != 0) {
        state.SkipWithError("mounting needs /dev/fuse and root");
        return;
    }
    const QString source = nuvaro::bench::sourceFile(kGiB);
    for (auto _ : state) {
        MountedDrive mounted;
        if (source.isEmpty() || !mounted.start()) {
            state.SkipWithError("cannot set up the mount");
            return;
        }
        // A file written here: its bytes are local (the blob).
        const QString inMount = mounted.mountPath + QStringLiteral("/big.bin");
        const bool copied = offThread([&] {
            return QProcess::execute(QStringLiteral("cp"), {source, inMount}) == 0;
        });
        const auto item = mounted.host->store().childrenNamed(kDomain, QString::fromLatin1(fp::ItemIdentifiers::rootContainer),
                                                              QStringLiteral("big.bin"));
        const std::optional<QString> blob = item.empty() ? std::nullopt : mounted.fs->blobPath(item.front().item.identifier);
        if (!copied || !blob || QFileInfo(*blob).size() != kGiB) {
            state.SkipWithError("cannot write the file through the mount");
            return;
        }

        const auto cold = nuvaro::bench::compareInTurns(
            3, [&]() -> std::optional<double> {
                const double seconds = offThread([&] {
                    // The blob's pages go too: the mount reads it.
                    const int fd = ::open(QFile::encodeName(*blob).constData(), O_RDONLY | O_CLOEXEC);
                    if (fd >= 0) {
                        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
                        ::close(fd);
                    }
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
        const auto rate = [](double seconds) { return double(kGiB) / seconds / 1e9; };
        nuvaro::bench::reportFigure(QStringLiteral("mount read, 1 GiB cold, direct"), rate(cold->referenceSeconds), QStringLiteral("GB/s"));
        nuvaro::bench::reportFigure(QStringLiteral("mount read, 1 GiB cold, through the mount"), rate(cold->oursSeconds), QStringLiteral("GB/s"));
        nuvaro::bench::reportAtLeast(QStringLiteral("mount read vs direct, 1 GiB cold"), cold->referenceSeconds / cold->oursSeconds,
                                     QStringLiteral("x"), 0.7);
        nuvaro::bench::reportFigure(QStringLiteral("mount read, 1 GiB warm, direct"), rate(warm->referenceSeconds), QStringLiteral("GB/s"));
        nuvaro::bench::reportFigure(QStringLiteral("mount read, 1 GiB warm, through the mount"), rate(warm->oursSeconds), QStringLiteral("GB/s"));
        nuvaro::bench::reportAtLeast(QStringLiteral("mount read vs direct, 1 GiB warm"), warm->referenceSeconds / warm->oursSeconds,
                                     QStringLiteral("x"), 0.9);
        state.SetIterationTime(cold->oursSeconds);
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

} // namespace

BENCHMARK(BM_MountRead)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_MountListing)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
