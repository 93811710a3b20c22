// The mark-up canvas and export on a 4K screenshot with 200 marks of every
// kind: repaints during a move drag against repaints of an empty document,
// and export plus PNG encoding against encoding the bare picture.
#include "UploadBenchSupport.h"
#include "screenshots/MarkupCanvasView.h"
#include "screenshots/MarkupRenderer.h"
#include "screenshots/WindowPicture.h"
#include "tools/Statistics.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImageWriter>
#include <QMouseEvent>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>

using namespace nuvaro::screenshots;

namespace {

// The frames of one turn; the turn's figure is the median of these 60 timings.
constexpr int kFrames = 60;

// 200 marks over a 3840 × 2160 picture: 30 each of arrows, filled and
// outlined rectangles, 200-point pen strokes, labels with and without
// plates, and 20 blur regions; a filled rectangle at (1800, 1000) on top.
MarkupDocument busyDocument()
{
    // The fixed seed repeats the same draws from run to run, so two runs paint the same marks. All
    // draws share this generator: adding or reordering one changes every mark after it. With
    // origins up to (3600, 2000) and sizes up to 400, a mark can reach (4000, 2400), past the
    // picture's edge.
    std::mt19937 random(51);
    std::uniform_real_distribution<double> x(0, 3600), y(0, 2000), size(40, 400);
    // The index runs from 0 to 8, so the palette must hold at least nine colours.
    const auto color = [&] { return MarkupPalette::colors().at(int(random() % 9)).color; };
    // An empty `fill`, passed as {}, leaves a rectangle outlined or a label without its plate. The
    // widths need at least three entries.
    const auto style = [&](std::optional<QColor> fill) {
        return MarkupStyle{color(), fill, MarkupStyle::widths().at(int(random() % 3)).points};
    };
    MarkupDocument document;
    // The loops must keep adding up to the 200 that the printed names state: 20 here, 5 x 30 in
    // the next loop, 29 plates and the one rectangle at the end.
    for (int i = 0; i < 20; ++i)
        document.items.append(MarkupItem(MarkupBlur{QRectF(x(random), y(random), size(random), size(random))}, style({})));
    for (int i = 0; i < 30; ++i) {
        const QPointF from(x(random), y(random));
        document.items.append(MarkupItem(MarkupArrow{from, from + QPointF(size(random), size(random))}, style({})));
        document.items.append(
            MarkupItem(MarkupRectangle{QRectF(x(random), y(random), size(random), size(random))}, style(color())));
        document.items.append(
            MarkupItem(MarkupRectangle{QRectF(x(random), y(random), size(random), size(random))}, style({})));
        MarkupPen pen;
        QPointF at(x(random), y(random));
        // Each point is stored before the step, so the stroke starts at the drawn origin and has
        // exactly 200 points. The first step is (3, 0); the different divisors make x and y turn
        // at different rates, which keeps the line bending.
        for (int p = 0; p < 200; ++p) {
            pen.points.append(at);
            at += QPointF(std::cos(p / 9.0) * 3, std::sin(p / 7.0) * 3);
        }
        document.items.append(MarkupItem(pen, style({})));
        document.items.append(MarkupItem(MarkupText{QStringLiteral("Label %1").arg(i), {x(random), y(random)}}, style({})));
    }
    for (int i = 0; i < 29; ++i)
        document.items.append(MarkupItem(MarkupText{QStringLiteral("Plate %1").arg(i), {x(random), y(random)}},
                                         style(color())));
    // Placed by hand because the drag has to hit it: it spans (1800, 1000) to (2000, 1120), and
    // the press at (1900, 1060) is its centre. Appending anything after it could put another mark
    // under the pointer.
    document.items.append(MarkupItem(MarkupRectangle{QRectF(1800, 1000, 200, 120)}, style(color())));
    return document;
}

// Hands a mouse event straight to the widget. sendEvent returns only after the widget has handled
// it, so a caller's timer includes that work and the event can live on the stack.
void send(QWidget& widget, QEvent::Type type, QPointF at)
{
    // Qt's convention: `button` is the one that caused the event, so a move has none, while `held`
    // is the state after the event, so the left button is already gone on release.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, widget.mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

// The median seconds of one repaint of `canvas` into `target`, each after
// `step` (a pointer move, or nothing).
double medianRepaint(MarkupCanvasView& canvas, QImage& target, const std::function<void(int)>& step)
{
    std::vector<double> frames;
    QElapsedTimer timer;
    for (int frame = 0; frame < kFrames; ++frame) {
        // Restarted for each frame and started before the step, so a drag's figure includes
        // handling the pointer move as well as painting. render() paints into the image at once
        // and waits for no screen refresh.
        timer.start();
        step(frame);
        canvas.render(&target);
        frames.push_back(double(timer.nsecsElapsed()) / 1e9);
    }
    return nuvaro::bench::median(frames);
}

void BM_Markup(benchmark::State& state)
{
    // QApplication keeps a reference to argc and uses argv for as long as it lives, hence the
    // statics.
    static int argc = 1;
    static char name[] = "nuvaro_bench";
    static char* argv[] = {name, nullptr};
    // Declared before the canvases so that it is destroyed after them; it stays null when an
    // application already exists.
    std::unique_ptr<QApplication> app;
    if (!QApplication::instance())
        app = std::make_unique<QApplication>(argc, argv);

    const QImage picture = nuvaro::test::windowScreenshot({3840, 2160}, 2);
    const auto renderer = std::make_shared<MarkupRenderer>(picture, 2);
    const MarkupDocument document = busyDocument();

    // Both canvases use the same renderer, size and target image, so what differs between their
    // figures is the marks and the drag.
    MarkupCanvasView busy(renderer);
    MarkupCanvasView empty(renderer);
    QImage target(1600, 1000, QImage::Format_ARGB32_Premultiplied);
    for (MarkupCanvasView* canvas : {&busy, &empty}) {
        canvas->resize(target.size());
        canvas->render(&target); // the first draw makes the shadows
    }
    // Given to `busy` alone. The extra render after it keeps the first painting of the marks out
    // of the timed frames.
    busy.setHistory({document, {}, {}});
    busy.render(&target);

    for (auto _ : state) {
        // The drag takes the top mark; each frame moves the pointer on.
        const QPointF grip = busy.toView({1900, 1060});
        // The button goes down once and stays down through all the turns, with the repaints of the
        // empty canvas in between; the release follows after the last turn.
        send(busy, QEvent::MouseButtonPress, grip);
        const std::optional<nuvaro::bench::Comparison> repaint = nuvaro::bench::compareInTurns(
            3,
            [&]() -> std::optional<double> {
                // The remainders keep the pointer within 39 by 24 points of the grip, yet no two
                // successive frames share a position: frame 24 is at (24, 24), frame 25 at (25,
                // 0).
                return medianRepaint(busy, target, [&](int frame) {
                    send(busy, QEvent::MouseMove, grip + QPointF(frame % 40, frame % 25));
                });
            },
            [&]() -> std::optional<double> { return medianRepaint(empty, target, [](int) {}); });
        send(busy, QEvent::MouseButtonRelease, grip + QPointF(10, 10));
        if (!repaint) {
            state.SkipWithError("a repaint failed");
            return;
        }
        // Turns seconds per repaint into a rate; the floor of 60 below therefore allows a median
        // of about 16.7 ms for move and repaint together.
        nuvaro::bench::reportFigure("markup repaint of an empty document, 3840x2160 in 1600x1000",
                                    1 / repaint->referenceSeconds, "repaints/s");
        nuvaro::bench::reportAtLeast("markup repaints during a move drag, 200 marks on 3840x2160 in 1600x1000",
                                     1 / repaint->oursSeconds, "repaints/s", 60);
        std::printf("bench markup repaint with 200 marks vs empty: %.2f x (goal <= 3)\n",
                    repaint->oursSeconds / repaint->referenceSeconds);

        // Read after the release, so the export works on the document as the finished drag left
        // it.
        const MarkupDocument moved = busy.document();
        const std::optional<nuvaro::bench::Comparison> save = nuvaro::bench::compareInTurns(
            3,
            [&] {
                // The callback's result tells whether the work succeeded: a missing image or a
                // failed encoding ends the benchmark with an error instead of a time.
                return nuvaro::bench::secondsOf([&] {
                    const std::optional<QImage> flat = renderer->exportImage(moved);
                    return flat && MarkupRenderer::png(*flat);
                });
            },
            [&] {
                return nuvaro::bench::secondsOf([&] {
                    // Encodes into memory, so no disk time enters the reference.
                    QByteArray bytes;
                    QBuffer buffer(&bytes);
                    buffer.open(QIODevice::WriteOnly);
                    return QImageWriter(&buffer, "png").write(picture);
                });
            });
        if (!save) {
            state.SkipWithError("an export failed");
            return;
        }
        nuvaro::bench::reportFigure("markup export and PNG of 3840x2160 with 200 marks", save->oursSeconds, "s");
        nuvaro::bench::reportFigure("markup PNG of the bare 3840x2160 picture", save->referenceSeconds, "s");
        std::printf("bench markup export and PNG vs PNG of the bare picture: %.2f x (goal <= 1.3)\n",
                    save->oursSeconds / save->referenceSeconds);
        std::fflush(stdout);
        // Only the export becomes the benchmark's own time; the repaint figures appear just in the
        // printed lines.
        state.SetIterationTime(save->oursSeconds);
    }
}

} // namespace

BENCHMARK(BM_Markup)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
