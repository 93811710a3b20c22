// Opening a document runs under the overlay's 9.5 s watchdog, and a PDF may
// be 50 MiB. The loader's download (cap and digest check included) of a
// 50 MiB PDF from the fake's HTTPS storage is measured against curl fetching
// the same presigned URL in the same run; its peak memory against the cap
// plus 16 MiB.

#include "UploadBenchSupport.h"

#include "spatial/documents/SpatialDocumentLoader.h"
#include "support/FakeService.h"

#include "platform/Digest.h"

#include <QCoroTask>
#include <QFile>
#include <QProcess>
#include <QTemporaryFile>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>

namespace {

using nuvaro::spatial::SpatialDocumentLoader;
using nuvaro::spatial::SpatialDocView;

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kSize = 50 * kMiB;

QCoro::Task<std::optional<QString>> noToken() { co_return std::nullopt; }

// The largest resident size this process has had, in bytes.
qint64 peakResident()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return qint64(usage.ru_maxrss) * 1024;
}

std::optional<double> curlSeconds(const QUrl& url, const QString& caPath)
{
    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                        QStringLiteral("--cacert"), caPath, QStringLiteral("-w"),
                                        QStringLiteral("%{http_code} %{time_total}"), url.toString(QUrl::FullyEncoded)});
    if (!curl.waitForFinished(120000) || curl.exitCode() != 0)
        return std::nullopt;
    const QStringList out = QString::fromLatin1(curl.readAllStandardOutput()).split(QLatin1Char(' '));
    if (out.size() != 2 || out[0] != QLatin1String("200"))
        return std::nullopt;
    return out[1].toDouble();
}

void BM_DocDownload(benchmark::State& state)
{
    nuvaro::bench::ensureApplication();
    nuvaro::test::FakeService::Options options;
    options.scheme = nuvaro::test::FakeService::Scheme::Https;
    nuvaro::test::FakeService service(options);
    if (!service.isRunning()) {
        state.SkipWithError("the fake service did not start");
        return;
    }
    qputenv("NUVARO_EXTRA_CA_FILE", QFile::encodeName(service.caCertificatePath()));
    // Made a slice at a time, so that the peak measured below is the
    // download's own.
    QTemporaryFile source;
    nuvaro::platform::Digest digest(nuvaro::platform::Digest::Algorithm::Sha256);
    if (!source.open()) {
        state.SkipWithError("cannot make the source file");
        return;
    }
    QByteArray slice(kMiB, Qt::Uninitialized);
    for (qint64 offset = 0; offset < kSize; offset += kMiB) {
        nuvaro::test::FakeService::fillPattern(slice.data(), offset, kMiB);
        digest.add(slice);
        source.write(slice);
    }
    source.close();
    if (!service.putObjectFile(QStringLiteral("bench.pdf"), source.fileName())) {
        state.SkipWithError("cannot store the PDF");
        return;
    }
    SpatialDocView::PDF pdf;
    pdf.url = service.presignGet(QStringLiteral("bench.pdf"));
    pdf.bytes = kSize;
    pdf.sha256 = QString::fromLatin1(digest.hex());

    SpatialDocumentLoader loader(noToken, service.baseUrl());
    const qint64 baseline = peakResident();
    for (auto _ : state) {
        const auto best = nuvaro::bench::compareInTurns(
            3,
            [&]() -> std::optional<double> {
                const auto timed = nuvaro::bench::secondsOf([&] {
                    const auto result = QCoro::waitFor(loader.download(pdf));
                    return result.ok() && result.value().size() == kSize;
                });
                return timed;
            },
            [&] { return curlSeconds(pdf.url, service.caCertificatePath()); });
        if (!best) {
            state.SkipWithError("a download failed");
            return;
        }
        const double ratio = best->oursSeconds / best->referenceSeconds;
        nuvaro::bench::reportFigure(QStringLiteral("doc-download curl time, 50 MiB"), best->referenceSeconds,
                                    QStringLiteral("s"));
        nuvaro::bench::reportFigure(QStringLiteral("doc-download time, 50 MiB"), best->oursSeconds, QStringLiteral("s"));
        std::printf("bench doc-download time vs curl, 50 MiB: %.2f x (goal <= 1.2)\n", ratio);
        std::printf("bench doc-download peak memory over the start, 50 MiB: %.1f MiB (goal <= %.0f)\n",
                    double(peakResident() - baseline) / kMiB, double(SpatialDocumentLoader::cap(pdf)) / kMiB + 16);
        state.SetIterationTime(best->oursSeconds);
    }
}

// Named with a hyphen so that `scripts/bench doc-download` selects it.
[[maybe_unused]] const auto* const registered = benchmark::RegisterBenchmark("doc-download", BM_DocDownload)
                                                    ->Iterations(1)
                                                    ->UseManualTime()
                                                    ->Unit(benchmark::kSecond);

} // namespace
