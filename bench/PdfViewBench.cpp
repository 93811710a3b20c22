// The PDF view over a 300-page text PDF. Scrolling at fit width, viewport by
// viewport: the time until each newly exposed viewport is drawn, against
// rendering the same page areas at the same scale straight from Poppler in
// the same run; a repaint from the kept tiles; the tiles kept against their
// budget and the peak resident memory. Then a find of a word on every page,
// the pages' texts not built yet, against reading the same pages' word boxes,
// with the main thread's longest stall while it runs.
#include "BenchTextPdf.h"
#include "UploadBenchSupport.h"
#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/PdfView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

using nuvaro::platform::pdf::PdfDocument;
using nuvaro::platform::pdf::PdfView;

namespace {

constexpr int kPages = 300;
constexpr int kSteps = 40; // viewports scrolled
const QSize kViewSize(820, 1000);

qint64 peakResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Repaints until every tile of the viewport is drawn; false after 30 s.
bool waitDrawn(PdfView& view)
{
    QElapsedTimer timer;
    timer.start();
    while (!view.isViewportDrawn()) {
        if (timer.elapsed() > 30000)
            return false;
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        view.viewport()->repaint();
    }
    return true;
}

void BM_PdfView(benchmark::State& state)
{
    nuvaro::bench::ensureGuiApplication();
    const QByteArray pdf = nuvaro::bench::loremPdf(kPages);
    const qint64 budget = 64ll << 20;

    struct Area {
        int page;
        QRect pixels;
    };
    QList<QList<Area>> exposed; // per step, the page areas shown, in device pixels
    double pixelsPerPoint = 0;
    double repaintSeconds = 1e9;
    qint64 peakTiles = 0;
    // Ours: a fresh view scrolled viewport by viewport from the top; the time
    // until each new viewport is drawn, summed.
    const auto scroll = [&]() -> std::optional<double> {
        PdfView view;
        view.resize(kViewSize);
        view.show();
        view.setTileBudget(budget);
        if (!view.setDocumentData(pdf) || !waitDrawn(view))
            return std::nullopt;
        pixelsPerPoint = view.scaleFactor() * view.viewport()->devicePixelRatioF();
        const double dpr = view.viewport()->devicePixelRatioF();
        QScrollBar& bar = *view.verticalScrollBar();
        double seconds = 0;
        exposed.clear();
        for (int step = 0; step < kSteps; ++step) {
            bar.setValue(bar.value() + bar.pageStep());
            QElapsedTimer timer;
            timer.start();
            if (!waitDrawn(view))
                return std::nullopt;
            seconds += timer.nsecsElapsed() / 1e9;
            peakTiles = std::max(peakTiles, view.tileBytes());
            QList<Area> areas;
            const QRectF shown(QPointF(0, 0), QSizeF(view.viewport()->size()));
            for (int page = view.pageAt({0, 0}); page >= 0 && page < view.pageCount(); ++page) {
                const QRectF rect = view.viewFromPage(page, view.pageBounds(page));
                if (rect.top() > shown.bottom())
                    break;
                const QRectF part = rect.intersected(shown).translated(-rect.topLeft());
                if (!part.isEmpty())
                    areas.append({page, QRectF(part.topLeft() * dpr, part.size() * dpr).toAlignedRect()});
            }
            exposed.append(areas);
        }
        // A repaint from kept tiles.
        for (int i = 0; i < 5; ++i) {
            QElapsedTimer timer;
            timer.start();
            view.viewport()->repaint();
            repaintSeconds = std::min(repaintSeconds, timer.nsecsElapsed() / 1e9);
        }
        return seconds;
    };
    // The reference: the same areas rendered straight, from a fresh document.
    const auto renderStraight = [&]() -> std::optional<double> {
        const std::unique_ptr<PdfDocument> source = PdfDocument::open(pdf);
        if (!source || exposed.isEmpty())
            return std::nullopt;
        double seconds = 0;
        for (const QList<Area>& areas : exposed) {
            QElapsedTimer timer;
            timer.start();
            for (const Area& a : areas)
                benchmark::DoNotOptimize(source->render(a.page, pixelsPerPoint, a.pixels));
            seconds += timer.nsecsElapsed() / 1e9;
        }
        return seconds;
    };
    // Find, the texts not built yet, with the main thread's longest stall.
    qint64 longestStall = 0;
    int matches = 0;
    const auto find = [&]() -> std::optional<double> {
        PdfView finder;
        finder.resize(kViewSize);
        if (!finder.setDocumentData(pdf))
            return std::nullopt;
        bool done = false;
        QObject::connect(&finder, &PdfView::findFinished, [&](quint64, const auto& found) {
            matches = int(found.size());
            done = true;
        });
        QElapsedTimer timer;
        timer.start();
        finder.find(QStringLiteral("needle"));
        // A timer every 5 ms: the gap between its turns is the main
        // thread's stall.
        QElapsedTimer sinceTurn;
        sinceTurn.start();
        QTimer beat;
        beat.setInterval(5);
        QObject::connect(&beat, &QTimer::timeout, [&] {
            longestStall = std::max(longestStall, sinceTurn.elapsed());
            sinceTurn.restart();
        });
        beat.start();
        while (!done && timer.elapsed() < 60000)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (!done || matches != kPages)
            return std::nullopt;
        return timer.nsecsElapsed() / 1e9;
    };
    const auto wordBoxes = [&]() -> std::optional<double> {
        QElapsedTimer timer;
        timer.start();
        const std::unique_ptr<PdfDocument> source = PdfDocument::open(pdf);
        if (!source)
            return std::nullopt;
        qsizetype words = 0;
        for (int page = 0; page < source->pageCount(); ++page)
            words += source->wordBoxes(page).size();
        benchmark::DoNotOptimize(words);
        return timer.nsecsElapsed() / 1e9;
    };

    for (auto _ : state) {
        const std::optional<nuvaro::bench::Comparison> scrolled =
            nuvaro::bench::compareInTurns(3, scroll, renderStraight);
        if (!scrolled) {
            state.SkipWithError("the view did not draw the PDF");
            return;
        }
        nuvaro::bench::reportFigure(QStringLiteral("pdf view: the same page areas rendered straight, per viewport"),
                                    scrolled->referenceSeconds / kSteps * 1000, QStringLiteral("ms"));
        nuvaro::bench::reportFigure(QStringLiteral("pdf view: scrolled viewport shown"),
                                    scrolled->oursSeconds / kSteps * 1000, QStringLiteral("ms"));
        std::printf("bench pdf view scrolled viewport shown vs rendered straight: %.2f x (goal <= 1.3)\n",
                    scrolled->oursSeconds / scrolled->referenceSeconds);
        std::printf("bench pdf view repaint from kept tiles: %.2f ms (goal <= 5)\n", repaintSeconds * 1000);
        std::printf("bench pdf view tiles kept at most: %.1f MiB (goal <= %.0f)\n", peakTiles / 1048576.0,
                    budget / 1048576.0);
        nuvaro::bench::reportFigure(QStringLiteral("pdf view peak resident memory"),
                                    peakResidentKiB() / 1024.0, QStringLiteral("MiB"));

        const std::optional<nuvaro::bench::Comparison> found = nuvaro::bench::compareInTurns(3, find, wordBoxes);
        if (!found) {
            state.SkipWithError("the find failed or missed pages");
            return;
        }
        nuvaro::bench::reportFigure(QStringLiteral("pdf view: word boxes of %1 pages read straight").arg(kPages),
                                    found->referenceSeconds * 1000, QStringLiteral("ms"));
        nuvaro::bench::reportFigure(QStringLiteral("pdf view: find over %1 pages").arg(kPages),
                                    found->oursSeconds * 1000, QStringLiteral("ms"));
        std::printf("bench pdf view find vs word boxes read straight: %.2f x (goal <= 1.2)\n",
                    found->oursSeconds / found->referenceSeconds);
        std::printf("bench pdf view main thread's longest stall during the finds: %lld ms (goal <= 50)\n",
                    static_cast<long long>(longestStall));
        std::fflush(stdout);
        state.SetIterationTime(scrolled->oursSeconds);
    }
}

} // namespace

// Named as scripts/bench is asked for it: "pdf-view".
BENCHMARK(BM_PdfView)->Name("BM_Pdf-View")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
