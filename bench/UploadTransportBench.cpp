// The HTTP transport's upload rate: a 1 GiB file PUT by StorageClient, whole
// (putFile) and as eight 128 MiB slices one after the other (putFileRange, as
// multipart parts go out), against `curl -T` of the same file to the same
// receiver in the same run, over HTTP and over HTTPS with the test CA.
#include "UploadBenchSupport.h"

#include "platform/net/StorageClient.h"

#include <QCoroTask>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>

#include <sys/resource.h>

namespace {

using nuvaro::bench::UploadReceiver;
using nuvaro::platform::StorageClient;

constexpr qint64 kFileSize = 1LL << 30;
constexpr qint64 kSliceSize = 128LL << 20;
constexpr int kRounds = 3;

// CPU seconds used so far by this process, or by its finished children.
double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Wraps a contender to keep the least CPU time one of its runs took.
std::function<std::optional<double>()> countingCpu(int who, std::function<std::optional<double>()> run, double* least)
{
    return [who, run = std::move(run), least] {
        const double before = cpuSeconds(who);
        const std::optional<double> seconds = run();
        *least = std::min(*least, cpuSeconds(who) - before);
        return seconds;
    };
}

// Seconds for one PUT of each slice in turn; nullopt when one failed. The
// URLs are minted before the clock starts.
std::optional<double> putSlices(const UploadReceiver& receiver, const QString& path, qint64 sliceSize, int* counter)
{
    QList<QUrl> urls;
    for (qint64 offset = 0; offset < kFileSize; offset += sliceSize)
        urls.append(receiver.presign("PUT", QStringLiteral("bench/ours-%1").arg(++*counter)));
    QElapsedTimer timer;
    timer.start();
    for (qint64 offset = 0; offset < kFileSize; offset += sliceSize) {
        const QUrl url = urls.takeFirst();
        const qint64 length = std::min(sliceSize, kFileSize - offset);
        const auto put = sliceSize >= kFileSize ? QCoro::waitFor(StorageClient::putFile(url, path))
                                                : QCoro::waitFor(StorageClient::putFileRange(url, path, offset, length));
        if (!put.ok() || put.value().status != 200 || put.value().etag.isEmpty()) {
            std::fprintf(stderr, "upload failed: %s\n",
                         put.ok() ? qPrintable(QString::number(put.value().status))
                                  : qPrintable(put.error().description()));
            return std::nullopt;
        }
    }
    return timer.nsecsElapsed() / 1e9;
}

void compareWithCurl(benchmark::State& state, bool tls)
{
    nuvaro::bench::ensureApplication();
    const QString path = nuvaro::bench::sourceFile(kFileSize);
    UploadReceiver receiver(UploadReceiver::Options{tls, {}});
    if (path.isEmpty() || !receiver.isRunning()) {
        state.SkipWithError("cannot make the source file or start the receiver");
        return;
    }
    const QString scheme = tls ? QStringLiteral("HTTPS") : QStringLiteral("HTTP");
    int counter = 0;
    auto curl = [&]() {
        const QUrl url = receiver.presign("PUT", QStringLiteral("bench/curl-%1").arg(++counter));
        return nuvaro::bench::curlUploadSeconds(url, path, receiver.caPath());
    };
    for (auto _ : state) {
        double oursCpu = 1e300;
        double curlCpu = 1e300;
        const auto whole = nuvaro::bench::compareInTurns(
            kRounds,
            countingCpu(RUSAGE_SELF, [&] { return putSlices(receiver, path, kFileSize, &counter); }, &oursCpu),
            countingCpu(RUSAGE_CHILDREN, curl, &curlCpu));
        const auto sliced = nuvaro::bench::compareInTurns(
            kRounds, [&] { return putSlices(receiver, path, kSliceSize, &counter); }, curl);
        if (!whole || !sliced) {
            state.SkipWithError("an upload failed");
            return;
        }
        const double curlSeconds = std::min(whole->referenceSeconds, sliced->referenceSeconds);
        nuvaro::bench::reportAtLeast(QStringLiteral("upload putFile 1 GiB over %1, rate vs curl -T").arg(scheme),
                                     whole->referenceSeconds / whole->oursSeconds, QStringLiteral("x"), 0.9);
        nuvaro::bench::reportAtLeast(
            QStringLiteral("upload putFileRange 8 x 128 MiB over %1, rate vs curl -T").arg(scheme),
            sliced->referenceSeconds / sliced->oursSeconds, QStringLiteral("x"), 0.9);
        nuvaro::bench::reportFigure(QStringLiteral("curl -T 1 GiB over %1").arg(scheme), kFileSize / curlSeconds / 1e9,
                                    QStringLiteral("GB/s"));
        nuvaro::bench::reportFigure(QStringLiteral("putFile 1 GiB over %1").arg(scheme),
                                    kFileSize / whole->oursSeconds / 1e9, QStringLiteral("GB/s"));
        nuvaro::bench::reportFigure(QStringLiteral("CPU per GiB over %1, putFile").arg(scheme), oursCpu,
                                    QStringLiteral("s"));
        nuvaro::bench::reportFigure(QStringLiteral("CPU per GiB over %1, curl -T").arg(scheme), curlCpu,
                                    QStringLiteral("s"));
    }
}

void BM_UploadTransportHttp(benchmark::State& state) { compareWithCurl(state, false); }
void BM_UploadTransportHttps(benchmark::State& state) { compareWithCurl(state, true); }

} // namespace

BENCHMARK(BM_UploadTransportHttp)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_UploadTransportHttps)->Iterations(1)->Unit(benchmark::kSecond);
