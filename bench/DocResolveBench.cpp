// One highlight effect of 8 PDF anchors spread over a 300-page text PDF,
// each quoting a passage across a line break: resolved with a cold page
// cache (a new resolver), against reading the word boxes of the same pages
// with Poppler's textList() in the same run; then the same effect again on
// the cached pages.
#include "BenchTextPdf.h"
#include "UploadBenchSupport.h"
#include "platform/pdf/PdfDocument.h"
#include "spatial/documents/SpatialPDFResolver.h"

#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <limits>
#include <memory>

using nuvaro::platform::pdf::PdfDocument;
using nuvaro::spatial::SpatialDocAnchor;
using nuvaro::spatial::SpatialPDFResolver;

namespace {

constexpr int kPages = 300;

// Puts the first anchor on page 1 and the last on page 300, with the others about 42 pages apart,
// so that no two share a page and the cold run has eight pages to read.
QList<SpatialDocAnchor> spreadAnchors()
{
    QList<SpatialDocAnchor> anchors;
    for (int i = 0; i < 8; ++i) {
        SpatialDocAnchor a;
        a.i = i;
        a.kind = SpatialDocAnchor::Kind::Pdf;
        // Multiplying before dividing keeps the spread even: i = 1 gives 1 + 299 / 7 = 43 and i =
        // 7 gives 1 + 2093 / 7 = 300. Dividing first would end at page 295.
        a.page = 1 + i * (kPages - 1) / 7;
        // Anchor pages count from 1, the number in the page's text from 0: the anchor on page 43
        // looks for "Page 42 holds a needle".
        a.quote = QStringLiteral("Page %1 holds a needle in its text 21 Lorem ipsum dolor").arg(*a.page - 1);
        anchors.append(a);
    }
    return anchors;
}

void BM_DocResolve(benchmark::State& state)
{
    nuvaro::bench::ensureGuiApplication();
    const QByteArray pdf = nuvaro::bench::loremPdf(kPages);
    const QList<SpatialDocAnchor> anchors = spreadAnchors();
    // Declared outside the cold run so that the last resolver, with the pages it has read, is
    // still there for the cached rounds.
    std::unique_ptr<SpatialPDFResolver> warm;
    int found = 0;
    const auto cold = [&]() -> std::optional<double> {
        QElapsedTimer timer;
        timer.start();
        warm = SpatialPDFResolver::create(pdf);
        if (!warm)
            return std::nullopt;
        // Kept for the check after the comparison; each cold run overwrites it, so the last one's
        // count is tested.
        found = int(warm->resolve(anchors).found.size());
        return timer.nsecsElapsed() / 1e9;
    };
    // Opening the document is timed here too, as creating the resolver is in the cold run. The
    // page number is lowered by one because wordBoxes counts pages from 0.
    const auto wordBoxes = [&]() -> std::optional<double> {
        QElapsedTimer timer;
        timer.start();
        const std::unique_ptr<PdfDocument> document = PdfDocument::open(pdf);
        if (!document)
            return std::nullopt;
        qsizetype words = 0;
        for (const SpatialDocAnchor& a : anchors)
            words += document->wordBoxes(*a.page - 1).size();
        // Using the sum keeps the compiler from dropping the reads as work without a result.
        benchmark::DoNotOptimize(words);
        return timer.nsecsElapsed() / 1e9;
    };
    for (auto _ : state) {
        const auto compared = nuvaro::bench::compareInTurns(3, cold, wordBoxes);
        if (!compared || found != anchors.size()) {
            state.SkipWithError("the anchors were not all found");
            return;
        }
        // Starts at the largest double so that the first round always replaces it; the fastest of
        // the three rounds remains. This must follow the comparison, which is what fills the
        // resolver's cache.
        double cached = std::numeric_limits<double>::max();
        for (int round = 0; round < 3; ++round) {
            QElapsedTimer timer;
            timer.start();
            benchmark::DoNotOptimize(warm->resolve(anchors));
            cached = std::min(cached, timer.nsecsElapsed() / 1e9);
        }
        nuvaro::bench::reportFigure(QStringLiteral("doc resolve: word boxes of the 8 pages read straight"),
                                    compared->referenceSeconds * 1000, QStringLiteral("ms"));
        nuvaro::bench::reportFigure(QStringLiteral("doc resolve: 8 anchors, cold"), compared->oursSeconds * 1000,
                                    QStringLiteral("ms"));
        nuvaro::bench::reportFigure(QStringLiteral("doc resolve: 8 anchors, pages cached"), cached * 1000,
                                    QStringLiteral("ms"));
        std::printf("bench doc resolve cold vs word boxes read straight: %.2f x (goal <= 1.5)\n",
                    compared->oursSeconds / compared->referenceSeconds);
        std::printf("bench doc resolve cached vs word boxes read straight: %.3f x (goal <= 0.1)\n",
                    cached / compared->referenceSeconds);
        std::fflush(stdout);
        // The reported time is the cold one; the cached time appears only in the printed figures.
        state.SetIterationTime(compared->oursSeconds);
    }
}

} // namespace

// Named as scripts/bench is asked for it: "doc-resolve".
BENCHMARK(BM_DocResolve)->Name("BM_Doc-Resolve")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
