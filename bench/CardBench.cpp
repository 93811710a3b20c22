// A Spatial card on the test stage, on a private Xvfb without a GPU.
//
// Paint: one frame of a 680-point card tilted and pushed back to depth −120
// on the stage (its transform changing from frame to frame, as in motion),
// against painting the same card's widgets flat into an image, as an
// ordinary window would, in the same run; then the same stage frames under
// the fling's blur. CPU time per frame, which holds up on a busy machine.
//
// Motion: a fling and a grab–tilt–settle at 60 Hz, the stage's view
// repainting as the card's animations tick: frames painted against frames
// due while the card moves.

#include "spatial/items/SpatialCardView.h"

#include "platform/Animator.h"
#include "platform/ManualScheduler.h"
#include "spatial/items/SpatialTestStage.h"
#include "support/PrivateDisplay.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsView>
#include <QTest>

#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdio>

namespace {

using namespace nuvaro::spatial;
using nuvaro::platform::Animator;

constexpr int kFrames = 120;

double cpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

SpatialItem messages()
{
    SpatialItem item(QStringLiteral("m1"), SpatialKind::messages, QStringLiteral("Elena Jonas"));
    item.subtitle = QStringLiteral("Lima & Filhos");
    item.messages = {{QStringLiteral("Elena"), QStringLiteral("Did the invoice go out?"), std::nullopt, false},
                     {QStringLiteral("Me"), QStringLiteral("Yes, this morning. I'll send the receipt too."),
                      std::nullopt, true},
                     {QStringLiteral("Elena"), QStringLiteral("Thanks! Talk tomorrow."), std::nullopt, false}};
    item.actions = {action::Draft{SpatialKind::messageDraft, QStringLiteral("reply")},
                    action::OpenInApp{QUrl(QStringLiteral("https://app.example.test/personal/messages/1"))}};
    return item;
}

// The stage's window: the scene shown 1:1 from the top-left.
struct StageWindow {
    StageWindow() : view(&stage.scene)
    {
        view.setWindowFlag(Qt::FramelessWindowHint);
        view.setFrameShape(QFrame::NoFrame);
        view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.setBackgroundBrush(QColor(28, 34, 48));
        view.setRenderHint(QPainter::SmoothPixmapTransform);
        view.setOptimizationFlags(QGraphicsView::DontSavePainterState | QGraphicsView::DontAdjustForAntialiasing);
        view.setCacheMode(QGraphicsView::CacheBackground);
        stage.scene.setItemIndexMethod(QGraphicsScene::NoIndex);
        view.setGeometry(0, 0, 1600, 1000);
        view.setSceneRect(stage.scene.sceneRect());
        view.viewport()->installEventFilter(&counter);
    }
    bool show()
    {
        view.show();
        return QTest::qWaitForWindowExposed(&view, 10000);
    }

    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint)
                ++paints;
            return false;
        }
    };

    nuvaro::test::SpatialTestStage stage;
    QGraphicsView view;
    PaintCounter counter;
};

QMatrix4x4 tilted(int frame)
{
    QMatrix4x4 m;
    m.translate(0, 0, -120);
    m.rotate(float(6 + 4 * std::sin(frame / 9.0)), 0, 1, 0);
    m.rotate(float(-4 + 2 * std::cos(frame / 7.0)), 1, 0, 0);
    return m;
}

// CPU milliseconds per stage frame, the transform moving each frame.
double stageFrameMs(StageWindow& window, SpatialCardView* card)
{
    QGraphicsProxyWidget* proxy = card->stageItem();
    const QRectF frame(card->geometry());
    // What the view repaints for a motion frame: where the card (with its
    // shadow) was and where it is now.
    const auto shown = [&] {
        return window.view.mapFromScene(proxy->sceneBoundingRect() | proxy->mapRectToScene(proxy->childrenBoundingRect()))
            .boundingRect()
            .adjusted(-2, -2, 2, 2);
    };
    const auto paint = [&](int i) {
        const QRect before = shown();
        proxy->setTransform(SpatialCardView::projected(tilted(i), frame, window.stage.scene.sceneRect()));
        window.view.viewport()->repaint(before | shown());
    };
    for (int i = 0; i < 10; ++i)
        paint(i);
    const double start = cpuMs();
    for (int i = 0; i < kFrames; ++i)
        paint(i);
    return (cpuMs() - start) / kFrames;
}

bool startDisplay(benchmark::State& state, std::unique_ptr<nuvaro::test::PrivateDisplay>& display)
{
    QString error;
    display = nuvaro::test::PrivateDisplay::start({.size = {1600, 1000}, .windowManager = false}, &error);
    if (!display) {
        state.SkipWithError(qPrintable(error));
        return false;
    }
    qputenv("DISPLAY", display->name());
    qputenv("QT_QPA_PLATFORM", "xcb");
    return true;
}

// Runs `measure` once with a messages card in the middle of a shown stage,
// on a private Xvfb.
void onStage(benchmark::State& state, const std::function<void(StageWindow&, SpatialCardView*)>& measure)
{
    std::unique_ptr<nuvaro::test::PrivateDisplay> display;
    if (!startDisplay(state, display))
        return;
    static int argc = 1;
    static char name[] = "nuvaro_bench";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    for (auto _ : state) {
        StageWindow window;
        SpatialCardView* card = window.stage.add(new SpatialCardView(messages(), 900));
        if (!window.show()) {
            state.SkipWithError("the stage never showed");
            return;
        }
        QApplication::processEvents();
        measure(window, card);
    }
}

void BM_CardPaint(benchmark::State& state)
{
    onStage(state, [&](StageWindow& window, SpatialCardView* card) {
        // The reference: the same card's widgets painted flat, as a window's.
        SpatialCardView flat(messages(), 900);
        QImage image(flat.size(), QImage::Format_ARGB32_Premultiplied);
        const auto paintFlat = [&] {
            image.fill(Qt::transparent);
            flat.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        };
        for (int i = 0; i < 10; ++i)
            paintFlat();
        double start = cpuMs();
        for (int i = 0; i < kFrames; ++i)
            paintFlat();
        const double flatMs = (cpuMs() - start) / kFrames;

        const double stageMs = stageFrameMs(window, card);
        // Held 0.3 s into its fling, blurred by about 12 points.
        nuvaro::platform::ManualScheduler paused;
        nuvaro::platform::Scheduler::setCurrent(&paused);
        card->fling({2400, 900}, {});
        paused.advance(std::chrono::milliseconds(300));
        const double blurRadius = card->blurRadius();
        const double blurMs = stageFrameMs(window, card);
        nuvaro::platform::Scheduler::setCurrent(nullptr);

        std::printf("bench card paint: flat %.2f ms, on the stage %.2f ms, under the fling's blur %.2f ms CPU per "
                    "frame, blur radius %.1f (machine shared with other builds)\n",
                    flatMs, stageMs, blurMs, blurRadius);
        std::printf("bench card frame tilted at depth -120 against flat: %.2f x (goal <= 1.5)\n", stageMs / flatMs);
        std::printf("bench card frame under the fling's blur against flat: %.2f x (goal <= 4)\n", blurMs / flatMs);
        state.counters["flat_ms"] = flatMs;
        state.counters["stage_ms"] = stageMs;
        state.counters["blur_ms"] = blurMs;
    });
}

// Frames painted against frames due at 60 Hz while the card animates.
double paintedPerDue(StageWindow& window, const std::function<void()>& start)
{
    QApplication::processEvents();
    const int before = window.counter.paints;
    QElapsedTimer timer;
    timer.start();
    start();
    // The card moves while its animations tick.
    while (Animator::shared().isTicking() && timer.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 4);
    const double due = timer.nsecsElapsed() / 1e9 * 60;
    return (window.counter.paints - before) / std::max(due, 1.0);
}

void BM_CardMotion(benchmark::State& state)
{
    onStage(state, [&](StageWindow& window, SpatialCardView* card) {
        const double fling = paintedPerDue(window, [&] { card->fling({2400, 900}, {}); });
        card->restoreFromDepth();
        while (Animator::shared().isTicking())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 4);

        const double grab = paintedPerDue(window, [&] {
            card->beginGrab();
            // A drag of 0.5 s, one move a frame, then the release.
            QElapsedTimer drag;
            drag.start();
            int i = 0;
            while (drag.elapsed() < 500) {
                card->tiltToward({1800 * std::sin(i / 6.0), 900 * std::cos(i / 8.0)});
                ++i;
                const qint64 next = i * 16;
                while (drag.elapsed() < next)
                    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 2);
            }
            card->settle();
        });
        std::printf("bench card fling at 60 Hz, frames painted / due: %.2f (goal >= 0.9)\n", fling);
        std::printf("bench card grab, tilt and settle at 60 Hz, frames painted / due: %.2f (goal >= 0.9)\n", grab);
        state.counters["fling"] = fling;
        state.counters["grab"] = grab;
    });
}

} // namespace

BENCHMARK(BM_CardPaint)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CardMotion)->Iterations(1)->Unit(benchmark::kMillisecond);
