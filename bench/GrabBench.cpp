// The cost of one 1920x1080 frame from our screen grabber, against FFmpeg's
// x11grab (the ffmpeg command line) reading the same private Xvfb in the
// same run: with the pointer drawn in and two of our panels left out, and
// with nothing left out.
#include "platform/capture/CaptureExclusion.h"
#include "platform/capture/ScreenGrabber.h"

#include "support/PrivateDisplay.h"
#include "support/display/ColouredWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

using nuvaro::platform::capture::CaptureExclusion;
using nuvaro::platform::capture::GrabOptions;
using nuvaro::platform::capture::GrabTarget;
using nuvaro::platform::capture::ScreenReader;

constexpr int kFrames = 300;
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
    QString error;
    auto display = nuvaro::test::PrivateDisplay::start({}, &error);
    if (!display) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    qputenv("DISPLAY", display->name());
    qputenv("QT_QPA_PLATFORM", "xcb");
    static int argc = 1;
    static char name[] = "nuvaro_bench";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    // Something on screen below the panels, so that repainting them has
    // windows to draw from.
    auto background = std::make_unique<QWidget>();
    background->setGeometry(200, 200, 1200, 700);
    background->show();
    auto controlBar = panel({600, 900, 480, 64});
    auto toast = panel({1500, 80, 360, 90});
    for (int i = 0; i < 50; ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 10);

    for (auto _ : state) {
        const double plainReference = x11grabSecondsPerFrame(display->name(), false);
        const double plain = oursSecondsPerFrame({});
        const double cursorReference = x11grabSecondsPerFrame(display->name(), true);
        CaptureExclusion::shared().add(static_cast<std::uint32_t>(controlBar->winId()));
        CaptureExclusion::shared().add(static_cast<std::uint32_t>(toast->winId()));
        const double excluded = oursSecondsPerFrame([] {
            GrabOptions options;
            options.showCursor = true;
            return options;
        }());
        CaptureExclusion::shared().remove(static_cast<std::uint32_t>(controlBar->winId()));
        CaptureExclusion::shared().remove(static_cast<std::uint32_t>(toast->winId()));
        if (plainReference <= 0 || plain <= 0 || cursorReference <= 0 || excluded <= 0) {
            state.SkipWithError("a grab failed");
            return;
        }
        std::printf("bench grab 1920x1080, nothing left out: %.2f ms per frame, x11grab %.2f ms\n", plain * 1e3,
                    plainReference * 1e3);
        std::printf("bench grab 1920x1080, nothing left out, against x11grab: %.2f x (goal <= 1.0)\n",
                    plain / plainReference);
        std::printf("bench grab 1920x1080, pointer and two panels left out: %.2f ms per frame, x11grab with "
                    "pointer %.2f ms\n",
                    excluded * 1e3, cursorReference * 1e3);
        std::printf("bench grab 1920x1080, pointer and two panels left out, against x11grab: %.2f x (goal <= 1.25)\n",
                    excluded / cursorReference);
        state.counters["ratio_plain"] = plain / plainReference;
        state.counters["ratio_excluded"] = excluded / cursorReference;
    }
}
BENCHMARK(BM_Grab)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
