// The cost of one 1920x1080 frame from our screen grabber, against FFmpeg's
// x11grab (the ffmpeg command line) reading the same private Xvfb in the
// same run: with the pointer drawn in and two of our panels left out, and
// with nothing left out. The machine is shared, so ours and x11grab take
// turns over several rounds, and the median round counts.
#include "platform/capture/CaptureExclusion.h"
#include "platform/capture/ScreenGrabber.h"

#include "support/PrivateDisplay.h"
#include "tools/BenchDisplay.h"
#include "support/display/ColouredWindow.h"
#include "tools/Statistics.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using nuvaro::bench::median;
using nuvaro::platform::capture::CaptureExclusion;
using nuvaro::platform::capture::GrabOptions;
using nuvaro::platform::capture::GrabTarget;
using nuvaro::platform::capture::ScreenReader;

constexpr int kFrames = 1000;
constexpr int kRounds = 7;
const QRect kMonitor(0, 0, 1920, 1080);

// Seconds per frame of x11grab: two runs of different lengths, so that the
// start-up of ffmpeg cancels out.
double x11grabSecondsPerFrame(const QByteArray& display, bool drawMouse)
{
    const auto run = [&](int frames) {
        QProcess ffmpeg;
        QElapsedTimer timer;
        timer.start();
        // A frame rate far above what can be read, so x11grab never waits.
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                      QStringLiteral("x11grab"), QStringLiteral("-framerate"), QStringLiteral("10000"),
                      QStringLiteral("-video_size"), QStringLiteral("1920x1080"), QStringLiteral("-draw_mouse"),
                      drawMouse ? QStringLiteral("1") : QStringLiteral("0"), QStringLiteral("-i"),
                      QString::fromLatin1(display), QStringLiteral("-frames:v"), QString::number(frames),
                      QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
        if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitCode() != 0) {
            std::fprintf(stderr, "x11grab failed: %s\n", ffmpeg.readAllStandardError().constData());
            return -1.0;
        }
        return timer.nsecsElapsed() / 1e9;
    };
    const double shortRun = run(kFrames / 5);
    const double longRun = run(kFrames / 5 + kFrames);
    if (shortRun < 0 || longRun < 0)
        return -1;
    return (longRun - shortRun) / kFrames;
}

double oursSecondsPerFrame(const GrabOptions& options)
{
    auto reader = ScreenReader::open(GrabTarget::ofMonitor(kMonitor), options);
    if (!reader.ok())
        return -1;
    // The first read pays for the shared-memory segment.
    if (!reader.value()->read().ok())
        return -1;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kFrames; ++i) {
        QApplication::processEvents();
        if (!reader.value()->read().ok())
            return -1;
    }
    return timer.nsecsElapsed() / 1e9 / kFrames;
}

std::unique_ptr<QWidget> panel(const QRect& geometry)
{
    return nuvaro::test::colouredWindow(Qt::red, geometry, true);
}

void BM_Grab(benchmark::State& state)
{
    auto display = nuvaro::bench::startDisplay(state);
    if (!display)
        return;
    QApplication app(nuvaro::bench::applicationArgc(), nuvaro::bench::applicationArgv());
    // Something on screen below the panels, so that repainting them has
    // windows to draw from.
    auto background = std::make_unique<QWidget>();
    background->setGeometry(200, 200, 1200, 700);
    background->show();
    auto controlBar = panel({600, 900, 480, 64});
    auto toast = panel({1500, 80, 360, 90});
    for (int i = 0; i < 50; ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 10);

    const auto excludedOptions = [] {
        GrabOptions options;
        options.showCursor = true;
        return options;
    };
    const auto leaveOut = [&](bool out) {
        for (QWidget* w : {controlBar.get(), toast.get()}) {
            if (out)
                CaptureExclusion::shared().add(static_cast<std::uint32_t>(w->winId()));
            else
                CaptureExclusion::shared().remove(static_cast<std::uint32_t>(w->winId()));
        }
    };

    for (auto _ : state) {
        std::vector<double> plain, plainReference, excluded, cursorReference, plainRatio, excludedRatio;
        for (int round = 0; round < kRounds; ++round) {
            // Every other round the reference goes first, so that neither
            // side always follows the other's disturbance.
            const bool referenceFirst = round % 2 == 0;
            double ours = 0, theirs = 0;
            if (referenceFirst)
                theirs = x11grabSecondsPerFrame(display->name(), false);
            ours = oursSecondsPerFrame({});
            if (!referenceFirst)
                theirs = x11grabSecondsPerFrame(display->name(), false);
            double oursExcluded = 0, theirsCursor = 0;
            if (referenceFirst)
                theirsCursor = x11grabSecondsPerFrame(display->name(), true);
            leaveOut(true);
            oursExcluded = oursSecondsPerFrame(excludedOptions());
            leaveOut(false);
            if (!referenceFirst)
                theirsCursor = x11grabSecondsPerFrame(display->name(), true);
            if (theirs <= 0 || ours <= 0 || theirsCursor <= 0 || oursExcluded <= 0) {
                state.SkipWithError("a grab failed");
                return;
            }
            plain.push_back(ours);
            plainReference.push_back(theirs);
            plainRatio.push_back(ours / theirs);
            excluded.push_back(oursExcluded);
            cursorReference.push_back(theirsCursor);
            excludedRatio.push_back(oursExcluded / theirsCursor);
        }
        std::printf("bench grab 1920x1080, nothing left out: %.2f ms per frame, x11grab %.2f ms (medians of %d rounds)\n",
                    median(plain) * 1e3, median(plainReference) * 1e3, kRounds);
        std::printf("bench grab 1920x1080, nothing left out, against x11grab: %.2f x (goal <= 1.0)\n",
                    median(plainRatio));
        std::printf("bench grab 1920x1080, pointer and two panels left out: %.2f ms per frame, x11grab with "
                    "pointer %.2f ms (medians of %d rounds)\n",
                    median(excluded) * 1e3, median(cursorReference) * 1e3, kRounds);
        std::printf("bench grab 1920x1080, pointer and two panels left out, against x11grab: %.2f x (goal <= 1.25)\n",
                    median(excludedRatio));
        state.counters["ratio_plain"] = median(plainRatio);
        state.counters["ratio_excluded"] = median(excludedRatio);
    }
}
BENCHMARK(BM_Grab)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
