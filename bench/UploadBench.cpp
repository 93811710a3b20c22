// The drive's uploads, end to end through the extension's code:
// - throughput: a 1 GiB file through the multipart road against the same
//   bytes PUT by curl to the same receiver in the same run, over HTTP and
//   HTTPS with the test CA;
// - memory: the peak resident memory of a process uploading 2 GiB, against
//   the parts in flight plus 64 MiB;
// - resume: an upload killed at random points and started again until it
//   completes; the stored object's SHA-256 must equal the source's, and no
//   part the service had confirmed may be sent again.
// The uploads run in nuvaro-upload-run, a process of their own.
#include "drive/DriveUploads.h"
#include "platform/Digest.h"

#include "UploadBenchSupport.h"

#include "support/FakeDrive.h"
#include "support/FakeService.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>

using namespace std::chrono_literals;
using nuvaro::drive::DriveUploads;
using nuvaro::bench::ensureApplication;
using nuvaro::bench::sourceFile;

namespace {

constexpr qint64 kGiB = 1024LL * 1024 * 1024;
const QString kToken = QStringLiteral("bench-token");

// The resume benchmark's receiver: a drive for the bench's token in this
// process, over HTTP, keeping the bytes, so that its request log and stored
// object can be read.
struct Receiver {
    Receiver()
    {
        service.addModule(drive);
        drive->addUser(kToken, QStringLiteral("bench-user"));
    }
    nuvaro::test::FakeService service;
    std::shared_ptr<nuvaro::test::FakeDrive> drive = std::make_shared<nuvaro::test::FakeDrive>();
};

// A drive receiver in a process of its own, in bench mode (so that it never
// takes CPU time from the client measured), serving the bench's token.
std::unique_ptr<nuvaro::bench::UploadReceiver> driveReceiver(bool tls, QTemporaryDir& tree)
{
    nuvaro::bench::UploadReceiver::Options options;
    options.tls = tls;
    options.extraArguments = {QStringLiteral("--drive"), tree.path(), QStringLiteral("--drive-token"), kToken};
    auto receiver = std::make_unique<nuvaro::bench::UploadReceiver>(options);
    return receiver->isRunning() ? std::move(receiver) : nullptr;
}

struct Run {
    double seconds = -1;
    long peakKib = -1;
    QString fileId;
};

// Starts the uploader; `home` holds its journal (so a later run resumes).
void startUploader(QProcess& process, const QUrl& api, const QString& source, const QString& name, const QString& home,
                   const QString& caPath = {})
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    if (!caPath.isEmpty())
        environment.insert(QStringLiteral("NUVARO_EXTRA_CA_FILE"), caPath);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(NUVARO_BENCH_DIR "/nuvaro-upload-run"), {api.toString(), kToken, source, name});
}

std::optional<Run> finishedRun(QProcess& process)
{
    if (process.state() != QProcess::NotRunning)
        process.waitForFinished(-1);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "upload failed (exit %d, %s): %s\n", process.exitCode(),
                     process.exitStatus() == QProcess::NormalExit ? "exited" : "crashed",
                     process.readAllStandardError().constData());
        return std::nullopt;
    }
    const auto match = QRegularExpression(QStringLiteral(R"(seconds=([\d.]+) peak_kib=(\d+) id=(\S+))"))
                           .match(QString::fromUtf8(process.readAllStandardOutput()));
    if (!match.hasMatch())
        return std::nullopt;
    return Run{match.captured(1).toDouble(), match.captured(2).toLong(), match.captured(3)};
}

std::optional<Run> upload(const QUrl& api, const QString& source, const QString& name, const QString& caPath = {})
{
    QTemporaryDir home;
    QProcess process;
    startUploader(process, api, source, name, home.path(), caPath);
    return finishedRun(process);
}

void BM_UploadThroughput(benchmark::State& state)
{
    ensureApplication();
    const QString source = sourceFile(kGiB);
    if (source.isEmpty()) {
        state.SkipWithError("cannot make the source file");
        return;
    }
    for (auto _ : state) {
        for (const bool tls : {false, true}) {
            QTemporaryDir tree;
            const auto receiver = driveReceiver(tls, tree);
            if (!receiver) {
                state.SkipWithError("the receiver did not start");
                return;
            }
            const QString ca = receiver->caPath();
            int round = 0;
            const auto best = nuvaro::bench::compareInTurns(
                3,
                [&]() -> std::optional<double> {
                    const auto run =
                        upload(receiver->baseUrl(), source, QStringLiteral("movie-%1.mov").arg(++round), ca);
                    return run ? std::optional<double>(run->seconds) : std::nullopt;
                },
                [&] {
                    return nuvaro::bench::curlUploadSeconds(receiver->presign("PUT", QStringLiteral("curl/reference")),
                                                            source, ca);
                });
            if (!best) {
                state.SkipWithError("an upload failed");
                return;
            }
            const double ours = best->oursSeconds;
            const double reference = best->referenceSeconds;
            const char* scheme = tls ? "https" : "http";
            std::printf("bench upload curl rate, 1 GiB over %s: %.2f GB/s\n", scheme, double(kGiB) / reference / 1e9);
            std::printf("bench upload multipart rate, 1 GiB over %s: %.2f GB/s\n", scheme, double(kGiB) / ours / 1e9);
            std::printf("bench upload multipart rate vs curl, 1 GiB over %s: %.2f x (goal >= 0.9)\n", scheme,
                        reference / ours);
            if (!tls)
                state.SetIterationTime(ours);
        }
    }
}

void BM_UploadMemory(benchmark::State& state)
{
    ensureApplication();
    const QString source = sourceFile(2 * kGiB);
    if (source.isEmpty()) {
        state.SkipWithError("cannot make the source file");
        return;
    }
    for (auto _ : state) {
        QTemporaryDir tree;
        const auto receiver = driveReceiver(false, tree);
        const auto run = receiver ? upload(receiver->baseUrl(), source, QStringLiteral("big.mov")) : std::nullopt;
        if (!run) {
            state.SkipWithError("the upload failed");
            return;
        }
        const double inFlightMiB = double(DriveUploads::partsInFlight * DriveUploads::partSizeFor(2 * kGiB)) / (1 << 20);
        std::printf("bench upload peak memory, 2 GiB: %.1f MiB (goal <= %.0f)\n", run->peakKib / 1024.0,
                    inFlightMiB + 64);
        state.SetIterationTime(run->seconds);
    }
}

// The SHA-256 of a file, read in slices.
QByteArray sha256Of(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    nuvaro::platform::Digest digest(nuvaro::platform::Digest::Algorithm::Sha256);
    while (!file.atEnd())
        digest.add(file.read(4 << 20));
    return digest.hex();
}

void BM_UploadResume(benchmark::State& state)
{
    ensureApplication();
    constexpr qint64 kSize = kGiB / 2 + 12345; // 17 parts
    const QString source = sourceFile(kSize);
    if (source.isEmpty()) {
        state.SkipWithError("cannot make the source file");
        return;
    }
    for (auto _ : state) {
        // The receiver keeps the bytes here, and its request log tells which
        // parts arrived whole.
        Receiver receiver;
        nuvaro::test::FakeService& service = receiver.service;
        const std::shared_ptr<nuvaro::test::FakeDrive>& drive = receiver.drive;
        QTemporaryDir home;

        std::mt19937 random(std::random_device{}());
        // Kills land anywhere from the start-up through the verification of
        // stored parts to the last part; after kMaxKills the run finishes.
        constexpr int kMaxKills = 8;
        std::uniform_int_distribution<int> killAfterMs(50, 1500);
        std::optional<Run> done;
        int kills = 0;
        QElapsedTimer total;
        total.start();
        for (int attempt = 0; attempt <= kMaxKills && !done; ++attempt) {
            QProcess process;
            startUploader(process, service.baseUrl(), source, QStringLiteral("resumed.mov"), home.path());
            if (!process.waitForStarted())
                break;
            const bool finished = attempt == kMaxKills || process.waitForFinished(killAfterMs(random));
            if (!finished) {
                process.kill();
                process.waitForFinished();
                ++kills;
                continue;
            }
            done = finishedRun(process);
            if (!done)
                break;
        }
        const std::optional<nuvaro::test::FakeDrive::Item> item = done ? drive->item(done->fileId) : std::nullopt;
        if (!item) {
            state.SkipWithError("the upload never completed");
            return;
        }

        // A part counts as confirmed once its whole body reached storage;
        // a part sent whole twice was sent again after being confirmed.
        QHash<QString, int> wholeParts;
        int resent = 0;
        int cut = 0;
        for (const nuvaro::test::FakeRequest& request : service.requests()) {
            if (request.method != "PUT" || !request.path.contains(QLatin1String("/drive/parts/")))
                continue;
            const int number = request.path.section(QLatin1Char('/'), -1).toInt();
            if (request.bodySize < DriveUploads::partLength(kSize, number))
                ++cut;
            if (request.bodySize == DriveUploads::partLength(kSize, number) && ++wholeParts[request.path] > 1)
                ++resent;
        }
        const bool same = sha256Of(service.objectFile(item->contentKey)) == sha256Of(source);
        std::printf("bench upload resume: %d kills, %d part PUTs cut short, %lld parts stored whole of %d, %.1f s in all\n",
                    kills, cut, qint64(wholeParts.size()), DriveUploads::partCount(kSize), total.elapsed() / 1000.0);
        std::printf("bench upload resume, object SHA-256 equals the source: %d (goal >= 1)\n", same ? 1 : 0);
        std::printf("bench upload resume, confirmed parts sent again: %d (goal <= 0)\n", resent);
        state.SetIterationTime(total.elapsed() / 1000.0);
    }
}

} // namespace

BENCHMARK(BM_UploadThroughput)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_UploadMemory)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_UploadResume)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
