// A 1 MiB note on its way to the teleprompter: converted to Markdown and
// rendered into the teleprompter's document (in milliseconds, and beside a
// plain setPlainText() of the same Markdown), then also laid out as the
// teleprompter shows it, against the plain text laid out at the same width. The note mixes what a long script holds (headings,
// nested lists, styled runs, links, code) with lines shaped to be costly:
// long runs of "[](", unclosed code spans and titles, nested emphasis.
#include "UploadBenchSupport.h"
#include "capture/client/NoteMarkdown.h"
#include "overlays/TeleprompterMarkdown.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextDocument>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

constexpr qsizetype kNoteSize = 1024 * 1024;
constexpr double kFontSize = 24;
constexpr double kTextWidth = 900;

// One block in the note's JSON. The runs go under data.delta, while children sit beside "data" on
// the block itself. Only headings get a level, and an empty list of children is left out.
QJsonObject block(const QString& type, const QJsonArray& runs, const QJsonArray& children = {})
{
    QJsonObject data{{"delta", runs}};
    if (type == QLatin1String("heading"))
        data.insert("level", 2);
    QJsonObject object{{"type", type}, {"data", data}};
    if (!children.isEmpty())
        object.insert("children", children);
    return object;
}

// One piece of text within a block. Empty attributes are left out, so passing {} gives the same
// object as passing none.
QJsonObject run(const QString& text, const QJsonObject& attributes = {})
{
    QJsonObject object{{"insert", text}};
    if (!attributes.isEmpty())
        object.insert("attributes", attributes);
    return object;
}

// The note's JSON text, about kNoteSize bytes.
QString note()
{
    const QString sentence = QStringLiteral("Welcome everyone, today we walk through the quarterly numbers and ");
    QJsonArray blocks;
    qsizetype size = 0;
    // The size is checked between sections, so the note ends with a complete section and may run
    // over the target by part of one.
    for (int section = 0; size < kNoteSize; ++section) {
        QJsonArray part;
        part.append(block("heading", {run(QStringLiteral("Section %1").arg(section))}));
        part.append(block("paragraph", {run(sentence), run(QStringLiteral("the key point"), {{"bold", true}}),
                                        run(QStringLiteral(", then "), {}),
                                        run(QStringLiteral("the details"), {{"italic", true}}),
                                        run(QStringLiteral(" (see "), {}),
                                        run(QStringLiteral("the report"), {{"href", "https://example.test/r"}}),
                                        run(QStringLiteral(").\n") + sentence + QStringLiteral("more.\n") + sentence)}));
        QJsonArray items;
        // Six bullets, each with a numbered list inside. They become children of the "Points"
        // bullet below, which makes the list three levels deep.
        for (int item = 0; item < 6; ++item)
            items.append(block("bulleted_list", {run(sentence.left(40)), run(QStringLiteral("code()"), {{"code", true}})},
                               {block("numbered_list", {run(sentence.left(30))})}));
        part.append(block("bulleted_list", {run(QStringLiteral("Points"))}, items));
        // The second line looks like a link, but it stands inside a code block.
        part.append(block("code", {run(QStringLiteral("let x = 1\nlet y = [x](x)\n"))}));
        // Costly shapes, a few KiB each.
        part.append(block("paragraph", {run(QStringLiteral("[](").repeated(1000))}));
        // Runs of two, one and three backticks take turns, so a search for a closing run of equal
        // length has to pass over others.
        part.append(block("paragraph", {run(QStringLiteral("`` a ` b ``` c ").repeated(150))}));
        // No closing parenthesis appears anywhere in this paragraph, so neither the link targets
        // nor the titles ever end.
        part.append(block("paragraph", {run(QStringLiteral("[a](b (c ").repeated(300))}));
        // 300 pairs of openers come first and the 300 matching pairs of closers after them,
        // innermost first, so the emphasis nests 600 deep.
        part.append(block("paragraph", {run(QStringLiteral("*a **b ").repeated(300) + QStringLiteral("c** d*").repeated(300))}));
        // Appended one by one to keep the note a flat list of blocks; appending `part` itself
        // would nest an array in it.
        for (const QJsonValue& value : part)
            blocks.append(value);
        size += QJsonDocument(part).toJson(QJsonDocument::Compact).size();
    }
    return QString::fromUtf8(QJsonDocument(blocks).toJson(QJsonDocument::Compact));
}

void BM_TeleprompterNote(benchmark::State& state)
{
    // QApplication keeps referring to argc and argv for as long as it lives, so they are static
    // and not temporaries.
    static int argc = 1;
    static char name[] = "nuvaro_bench";
    static char* argv[] = {name, nullptr};
    std::unique_ptr<QApplication> app;
    // Made only when no application exists yet, as a process can hold just one. Text layout needs
    // it for its fonts, so it comes before any document.
    if (!QApplication::instance())
        app = std::make_unique<QApplication>(argc, argv);

    const QString json = note();
    // This conversion is not timed. It shows that the note converts at all and gives the plain
    // reference its text.
    const std::optional<QString> converted = nuvaro::capture::NoteMarkdown::markdown(QJsonValue(json));
    if (!converted) {
        state.SkipWithError("the note gave no Markdown");
        return;
    }
    const QString markdown = *converted;
    // What the teleprompter shows: the document laid out at its width.
    const auto laidOut = [](QTextDocument& document) {
        // Qt lays a document out lazily. Asking for the size of the whole document forces the
        // layout to finish, so its cost falls within the timed call.
        document.setTextWidth(kTextWidth);
        return document.documentLayout()->documentSize().height() > 0;
    };
    // The note to the teleprompter's document, laid out or not.
    const auto ours = [&](bool layOut) -> std::optional<double> {
        // A run starts from a new document and converts the JSON again, so conversion, rendering
        // and the document's own set-up and release are all counted.
        return nuvaro::bench::secondsOf([&] {
            QTextDocument document;
            const std::optional<QString> text = nuvaro::capture::NoteMarkdown::markdown(QJsonValue(json));
            if (!text)
                return false;
            nuvaro::overlays::TeleprompterMarkdown::render(document, *text, kFontSize);
            // Without layout the check only asks whether there is any content, which does not set
            // off the layout that the first figure is meant to exclude.
            return layOut ? laidOut(document) : !document.isEmpty();
        });
    };
    const auto plain = [&](bool layOut) -> std::optional<double> {
        return nuvaro::bench::secondsOf([&] {
            QTextDocument document;
            // The Markdown is ready beforehand, so the reference pays for no conversion, only for
            // filling the document and, if asked, laying it out.
            document.setPlainText(markdown);
            return layOut ? laidOut(document) : !document.isEmpty();
        });
    };
    for (auto _ : state) {
        // Two separate comparisons of three rounds: first without layout, for the figure in
        // milliseconds, then with it, for the ratio.
        const std::optional<nuvaro::bench::Comparison> built =
            nuvaro::bench::compareInTurns(3, [&] { return ours(false); }, [&] { return plain(false); });
        const std::optional<nuvaro::bench::Comparison> shown =
            nuvaro::bench::compareInTurns(3, [&] { return ours(true); }, [&] { return plain(true); });
        if (!built || !shown) {
            state.SkipWithError("a render failed");
            return;
        }
        // The note is plain ASCII, so its length in characters equals its size in bytes.
        const long long kib = json.size() / 1024;
        nuvaro::bench::reportFigure(QStringLiteral("teleprompter setPlainText of the Markdown of a %1 KiB note").arg(kib),
                                    built->referenceSeconds * 1000, QStringLiteral("ms"));
        std::printf("bench teleprompter note of %lld KiB converted and rendered: %.1f ms (goal <= 100)\n", kib,
                    built->oursSeconds * 1000);
        nuvaro::bench::reportFigure(
            QStringLiteral("teleprompter setPlainText and layout of the Markdown of a %1 KiB note").arg(kib),
            shown->referenceSeconds * 1000, QStringLiteral("ms"));
        // Lower is better: 500 ms against 200 ms for the plain text would print 2.50 x.
        std::printf("bench teleprompter note converted, rendered and laid out vs setPlainText and layout: %.2f x "
                    "(goal <= 3)\n",
                    shown->oursSeconds / shown->referenceSeconds);
        std::fflush(stdout);
        // Manual timing needs this call. The time passed on is that of converting and rendering
        // without layout, the same one held against the 100 ms goal.
        state.SetIterationTime(built->oursSeconds);
    }
}

} // namespace

// One iteration is enough, because the body already repeats its measurements in turns.
BENCHMARK(BM_TeleprompterNote)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
