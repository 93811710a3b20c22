// The document card's reading text of 4,000 blocks (every zoom step builds
// it again) against QTextDocument::setPlainText of the same text in the
// same run.
#include "UploadBenchSupport.h"
#include "spatial/documents/SpatialReadingText.h"

#include <QElapsedTimer>
#include <QTextDocument>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

using nuvaro::spatial::SpatialDocView;

namespace {

// Gives a fixed mixture of maxBlocks blocks. The heading test comes first, so an index divisible
// by both 40 and 7 is a heading: i = 280 gives "Section 8". Other multiples of 7 are list items,
// with the flag true for even i (14) and false for odd i (7). The rest are paragraphs.
QList<SpatialDocView::Block> blocks()
{
    QList<SpatialDocView::Block> list;
    const QString sentence = QStringLiteral("The tenant pays the rent on the first day of each month, in full, to the "
                                            "account the landlord names, and keeps {{receipts}} for a year.");
    for (int i = 0; i < SpatialDocView::maxBlocks; ++i) {
        if (i % 40 == 0)
            list.append({QStringLiteral("h"), QStringLiteral("Section %1").arg(i / 40 + 1), false});
        else if (i % 7 == 0)
            list.append({QStringLiteral("li"), sentence, i % 2 == 0});
        else
            list.append({QStringLiteral("p"), sentence, false});
    }
    return list;
}

// Builds the inputs once, outside the timing, then times both kinds of reading text against the
// same plain-text reference. Both comparisons must succeed before a figure is printed.
void BM_DocCard(benchmark::State& state)
{
    nuvaro::bench::ensureGuiApplication();
    const QList<SpatialDocView::Block> list = blocks();
    QStringList texts;
    for (const SpatialDocView::Block& b : list)
        texts.append(b.text);
    // The newlines go between the texts only, and setPlainText starts a new block at each one, so
    // the reference document has as many blocks as the list.
    const QString plain = texts.join(QLatin1Char('\n'));

    // A template's text, its placeholders tinted (the most work), or a
    // submission's.
    const auto built = [&](bool isTemplate) -> std::optional<double> {
        // A new document for each run keeps the content and layout of an earlier run out of the
        // measurement.
        QTextDocument document;
        QElapsedTimer timer;
        timer.start();
        const auto ranges = nuvaro::spatial::SpatialReadingText::build(document, list, 1.0, isTemplate);
        // One range per block is expected. Any other count makes the run a failure, so that a
        // partly built text cannot pass as a fast one.
        if (ranges.size() != list.size())
            return std::nullopt;
        return timer.nsecsElapsed() / 1e9;
    };
    const auto plainText = [&]() -> std::optional<double> {
        QTextDocument document;
        QElapsedTimer timer;
        timer.start();
        document.setPlainText(plain);
        return timer.nsecsElapsed() / 1e9;
    };
    for (auto _ : state) {
        const auto templated = nuvaro::bench::compareInTurns(3, [&] { return built(true); }, plainText);
        const auto submitted = nuvaro::bench::compareInTurns(3, [&] { return built(false); }, plainText);
        if (!templated || !submitted) {
            state.SkipWithError("the reading text was not built");
            return;
        }
        nuvaro::bench::reportFigure(QStringLiteral("doc card: setPlainText of 4000 blocks"),
                                    templated->referenceSeconds * 1000, QStringLiteral("ms"));
        nuvaro::bench::reportFigure(QStringLiteral("doc card: reading text of 4000 blocks, a template"),
                                    templated->oursSeconds * 1000, QStringLiteral("ms"));
        nuvaro::bench::reportFigure(QStringLiteral("doc card: reading text of 4000 blocks, a submission"),
                                    submitted->oursSeconds * 1000, QStringLiteral("ms"));
        std::printf("bench doc card reading text (template) vs setPlainText: %.2f x (goal <= 3)\n",
                    templated->oursSeconds / templated->referenceSeconds);
        std::printf("bench doc card reading text (submission) vs setPlainText: %.2f x (goal <= 3)\n",
                    submitted->oursSeconds / submitted->referenceSeconds);
        std::fflush(stdout);
        // The benchmark is registered with manual time, so this value, in seconds, is what the
        // library reports. Only the template's time goes there; the submission's appears in the
        // printed lines.
        state.SetIterationTime(templated->oursSeconds);
    }
}

} // namespace

// Named as scripts/bench is asked for it: "doc-card".
BENCHMARK(BM_DocCard)->Name("BM_Doc-Card")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
