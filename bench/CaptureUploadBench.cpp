// A capture file through the capture client's upload, end to end: a 1 GiB
// recording sent as a multipart upload whose parts go up one after another,
// against the same bytes PUT by curl to the same receiver in the same run,
// with the service naming 32 MiB parts and with 5 MiB parts (the size used
// when the service names none), each with its own goal; and the uploader's
// peak resident memory against one part plus 64 MiB. Each upload runs in
// nuvaro-capture-upload-run, a process of its own. `scripts/bench
// capture-upload` runs it.
#include "UploadBenchSupport.h"

#include "support/FakeDrive.h"
#include "support/FakeService.h"

#include <QProcess>
#include <QRegularExpression>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kGiB = 1024 * kMiB;
const QString kToken = QStringLiteral("capture-bench-token");

// The fake service in bench mode (every byte read, none kept) with a drive
// that names `partSize` as "part_size_bytes".
struct Receiver {
    explicit Receiver(qint64 partSize)
        : service([] {
              nuvaro::test::FakeService::Options options;
              options.discardObjectBodies = true;
              return options;
          }())
        , drive(std::make_shared<nuvaro::test::FakeDrive>([&] {
              nuvaro::test::FakeDrive::Options options;
              options.suggestedPartSize = partSize;
              return options;
          }()))
    {
        service.addModule(drive);
        drive->addUser(kToken, QStringLiteral("bench-user"));
    }
    nuvaro::test::FakeService service;
    std::shared_ptr<nuvaro::test::FakeDrive> drive;
};

struct Run {
    double seconds = 0;
    long peakKib = 0;
};

std::optional<Run> uploadCapture(const QUrl& api, const QString& source)
{
    QProcess process;
    process.start(QStringLiteral(NUVARO_BENCH_DIR "/nuvaro-capture-upload-run"), {api.toString(), kToken, source});
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "capture upload failed: %s\n", process.readAllStandardError().constData());
        return std::nullopt;
    }
    const auto match = QRegularExpression(QStringLiteral(R"(seconds=([\d.]+) peak_kib=(\d+))"))
                           .match(QString::fromUtf8(process.readAllStandardOutput()));
    if (!match.hasMatch())
        return std::nullopt;
    return Run{match.captured(1).toDouble(), match.captured(2).toLong()};
}

void BM_CaptureUpload(benchmark::State& state)
{
    nuvaro::bench::ensureApplication();
    const QString source = nuvaro::bench::sourceFile(kGiB);
    if (source.isEmpty()) {
        state.SkipWithError("cannot make the source file");
        return;
    }
    for (auto _ : state) {
        for (const qint64 partSize : {32 * kMiB, 5 * kMiB}) {
            Receiver receiver(partSize);
            long peakKib = 0;
            const auto best = nuvaro::bench::compareInTurns(
                3,
                [&]() -> std::optional<double> {
                    const auto run = uploadCapture(receiver.service.baseUrl(), source);
                    if (!run)
                        return std::nullopt;
                    peakKib = std::max(peakKib, run->peakKib);
                    return run->seconds;
                },
                [&] {
                    return nuvaro::bench::curlUploadSeconds(
                        receiver.service.presignPut(QStringLiteral("curl/reference")), source);
                });
            if (!best) {
                state.SkipWithError("an upload failed");
                return;
            }
            const QString parts = QStringLiteral("%1 MiB parts").arg(partSize / kMiB);
            const double ratio = best->referenceSeconds / best->oursSeconds;
            nuvaro::bench::reportFigure(QStringLiteral("capture-upload curl rate, 1 GiB"),
                                        double(kGiB) / best->referenceSeconds / 1e9, QStringLiteral("GB/s"));
            nuvaro::bench::reportFigure(QStringLiteral("capture-upload rate, 1 GiB in ") + parts,
                                        double(kGiB) / best->oursSeconds / 1e9, QStringLiteral("GB/s"));
            const double memoryGoalMiB = double(partSize) / kMiB + 64;
            nuvaro::bench::reportAtLeast(QStringLiteral("capture-upload rate vs curl, 1 GiB in ") + parts, ratio,
                                         QStringLiteral("x"), 0.9);
            std::printf("bench capture-upload peak memory, 1 GiB in %s: %.1f MiB (goal <= %.0f)\n", qPrintable(parts),
                        peakKib / 1024.0, memoryGoalMiB);
            if (partSize == 32 * kMiB)
                state.SetIterationTime(best->oursSeconds);
        }
    }
}

// Named with a hyphen so that `scripts/bench capture-upload` selects it.
[[maybe_unused]] const auto* const registered = benchmark::RegisterBenchmark("capture-upload", BM_CaptureUpload)
                                                    ->Iterations(1)
                                                    ->UseManualTime()
                                                    ->Unit(benchmark::kSecond);

} // namespace
