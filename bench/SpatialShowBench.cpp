// How long Spatial Mode's overlay takes to appear at 1920x1080, from show()
// until the panel is mapped with its blurred backdrop, against one bare
// grab of the same screen in the same run (the part of a show that the X
// server does). The machine is shared, so the two take turns over several
// rounds, and the median round counts.
#include "overlays/HUDPanel.h"
#include "platform/capture/ScreenGrabber.h"
#include "spatial/overlay/SpatialOverlayController.h"

#include "support/PrivateDisplay.h"
#include "tools/BenchDisplay.h"
#include "support/display/ColouredWindow.h"
#include "tools/Statistics.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

namespace {

using nuvaro::bench::median;
using nuvaro::platform::capture::GrabTarget;
using nuvaro::platform::capture::ScreenGrabber;
using nuvaro::spatial::SpatialOverlayController;

constexpr int kRounds = 9;
const QRect kMonitor(0, 0, 1920, 1080);

double grabSeconds()
{
    QElapsedTimer timer;
    timer.start();
    if (!ScreenGrabber::grabOnce(GrabTarget::ofMonitor(kMonitor)).ok())
        return -1;
    return timer.nsecsElapsed() / 1e9;
}

// show() until mapped with its backdrop; then hidden and ordered out again.
double showSeconds(SpatialOverlayController& controller)
{
    QEventLoop loop;
    QObject::connect(&controller, &SpatialOverlayController::shownOnScreen, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    timer.start();
    controller.show();
    loop.exec();
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (!controller.panel()->isOrderedFront())
        return -1;
    controller.hide(false);
    QEventLoop hidden;
    QTimer::singleShot(400, &hidden, &QEventLoop::quit);
    hidden.exec();
    return controller.panel()->isOrderedFront() ? -1 : seconds;
}

void BM_SpatialShow(benchmark::State& state)
{
    auto display = nuvaro::bench::startDisplay(state);
    if (!display)
        return;
    QApplication app(nuvaro::bench::applicationArgc(), nuvaro::bench::applicationArgv());
    // A desktop beneath, for the backdrop to show.
    auto background = nuvaro::test::colouredWindow(QColor(40, 110, 200), QRect(200, 200, 1200, 700), false);
    for (int i = 0; i < 50; ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    SpatialOverlayController controller(nullptr, [](QUrl) {});

    for (auto _ : state) {
        std::vector<double> shows, grabs, ratios;
        for (int round = 0; round < kRounds; ++round) {
            const bool grabFirst = round % 2 == 0;
            double grab = grabFirst ? grabSeconds() : 0;
            const double show = showSeconds(controller);
            if (!grabFirst)
                grab = grabSeconds();
            if (grab <= 0 || show <= 0) {
                state.SkipWithError("a show or a grab failed");
                return;
            }
            shows.push_back(show);
            grabs.push_back(grab);
            ratios.push_back(show / grab);
        }
        std::printf("bench spatial-show 1920x1080 show to mapped with its backdrop: %.1f ms, a bare grab %.1f ms "
                    "(medians of %d rounds)\n",
                    median(shows) * 1e3, median(grabs) * 1e3, kRounds);
        std::printf("bench spatial-show against a bare grab: %.2f x (goal <= 2.5)\n", median(ratios));
        state.counters["ratio"] = median(ratios);
    }
}

} // namespace

BENCHMARK(BM_SpatialShow)->Name("spatial-show")->Iterations(1)->Unit(benchmark::kMillisecond);
