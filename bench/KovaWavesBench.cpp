// The assistant's voice waves offscreen: the whole process's CPU time per
// wall second while they animate at full presence for 10 s, beside the same
// run's idle phase (the timer stopped, level reports still arriving), with
// the frame steps counted in both; and one frame step and paint of the
// 620 × 220 view into an ARGB image, against a quarter of the 60 Hz frame.
#include "UploadBenchSupport.h"

#include "assistant/panels/KovaWavesPanel.h"
#include "platform/desktop/ReduceMotion.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <memory>

namespace {

using nuvaro::assistant::KovaWavesModel;
using nuvaro::assistant::KovaWavesView;

double cpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

std::unique_ptr<QApplication> offscreenApplication()
{
    static int argc = 1;
    static char name[] = "nuvaro_bench";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance())
        return nullptr;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return std::make_unique<QApplication>(argc, argv);
}

// Runs the event loop for `ms` while `report` runs 20 times a second (the
// engine's level reports).
void runFor(int ms, const std::function<void()>& report)
{
    QTimer levels;
    QObject::connect(&levels, &QTimer::timeout, report);
    levels.start(50);
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Phase {
    double cores = 0;
    std::uint64_t frames = 0;
};

Phase measure(KovaWavesView& view, int ms, const std::function<void()>& report)
{
    const double cpu0 = cpuSeconds();
    const std::uint64_t frames0 = view.frames();
    QElapsedTimer wall;
    wall.start();
    runFor(ms, report);
    return {(cpuSeconds() - cpu0) / (double(wall.nsecsElapsed()) / 1e9), view.frames() - frames0};
}

void BM_KovaWavesAnimation(benchmark::State& state)
{
    const auto app = offscreenApplication();
    // A reader of a schema that is not installed: motion always on.
    nuvaro::platform::ReduceMotion motion(QStringLiteral("org.example.nuvaro.missing"));
    for (auto _ : state) {
        KovaWavesView view(&motion);
        view.resize(620, 220);
        view.show();
        // Full presence first, then 10 s of the agent speaking with the user.
        runFor(1500, [&] { view.target(0.8, 0.4, false); });
        const Phase animating = measure(view, 10000, [&] { view.target(0.8, 0.4, false); });
        // Silence: faded out, then 10 s of silent reports.
        runFor(6000, [&] { view.target(0, 0, false); });
        if (view.isTicking()) {
            state.SkipWithError("the waves did not stop");
            return;
        }
        const Phase idle = measure(view, 10000, [&] { view.target(0, 0, false); });
        nuvaro::bench::reportFigure(QStringLiteral("waves idle phase (timer stopped), process CPU"), idle.cores,
                                    QStringLiteral("cores"));
        std::printf("bench waves animating at full presence, process CPU: %.3f cores (goal <= 0.3)\n", animating.cores);
        std::printf("bench waves frame steps while animating: %llu in 10 s\n",
                    static_cast<unsigned long long>(animating.frames));
        std::printf("bench waves timer ticks while idle: %llu (goal <= 0)\n", static_cast<unsigned long long>(idle.frames));
        std::fflush(stdout);
        state.SetIterationTime(animating.cores);
    }
}

void BM_KovaWavesFrame(benchmark::State& state)
{
    const auto app = offscreenApplication();
    constexpr int kFrames = 600;
    constexpr double kFrameMs = 1000.0 / 60;
    for (auto _ : state) {
        KovaWavesModel model(37, 0);
        model.target(0.8, 0.4, false, 0);
        // At full presence, as while the agent speaks.
        double now = 0;
        for (int i = 0; i < 120; ++i)
            model.step(now += 1.0 / 60);
        QImage image(620, 220, QImage::Format_ARGB32_Premultiplied);
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < kFrames; ++i) {
            model.step(now += 1.0 / 60);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            KovaWavesView::paint(painter, model, 620, 220, i % 2 == 0);
        }
        const double ms = double(timer.nsecsElapsed()) / 1e6 / kFrames;
        nuvaro::bench::reportFigure(QStringLiteral("waves 60 Hz frame period"), kFrameMs, QStringLiteral("ms"));
        std::printf("bench waves frame step and paint of 620x220 into ARGB: %.3f ms (goal <= %.2f)\n", ms,
                    kFrameMs / 4);
        std::fflush(stdout);
        state.SetIterationTime(ms / 1000);
    }
}

} // namespace

BENCHMARK(BM_KovaWavesAnimation)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KovaWavesFrame)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
