// The hand-pose feed's costs. Idle memory: the process tree (this process
// and the web engine's processes under it), PSS, once launched with Hand
// Control off beside the same launch with the detector made. Two consumers:
// analysed frames a second and processor time with one consumer and with
// two, each consumer stepping a gesture engine of its own, on the broker's
// 640x480 30 fps camera showing the drawn hand, in turns.
#include "hands/HandGestureEngine.h"
#include "hands/HandPoseFeed.h"
#include "hands/control/HandControl.h"
#include "platform/camera/CameraBroker.h"
#include "platform/handpose/MediaPipeHandDetector.h"
#include "platform/media/HostClock.h"
#include "support/DrawnHand.h"
#include "support/PrivateDisplay.h"
#include "tools/HandPoseFeedSupport.h"
#include "tools/HandPoseSession.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

using nuvaro::bench::HandPoseSession;
using nuvaro::bench::pump;
using nuvaro::bench::waitReady;
using nuvaro::hands::HandGestureEngine;
using nuvaro::hands::HandPoseFeed;
using nuvaro::hands::HandPoseFrame;
using nuvaro::platform::camera::CameraBroker;
using nuvaro::platform::handpose::MediaPipeHandDetector;
using nuvaro::platform::media::HostClock;

constexpr int kSettleMs = 3000;
// One consumer, then two, then two, then one...: what else the machine does
// weighs on both alike.
constexpr int kRounds = 4;
constexpr int kWarmUpMs = 1500;
constexpr int kMeasureMs = 8000;
// What memory may move by between two looks at the same idle process.
constexpr double kMemoryNoiseMiB = 5;

void BM_HandPoseIdleMemory(benchmark::State& state)
{
    auto session = HandPoseSession::start(state);
    if (!session)
        return;
    CameraBroker::shared().registerSyntheticDevice({QStringLiteral("bench-hand"), QStringLiteral("Drawn Hand")},
                                                   session->handCamera());
    for (auto _ : state) {
        // The application before Hand Control is wired in.
        pump(kSettleMs);
        const double before = nuvaro::bench::treePssMiB();

        // Launched as the application launches it, the switch off.
        HandPoseFeed::useDetectorFactory([] { return std::make_unique<MediaPipeHandDetector>(); });
        nuvaro::hands::HandControl::install();
        nuvaro::hands::HandControl::shared().restore();
        pump(kSettleMs);
        const double off = nuvaro::bench::treePssMiB();

        // The same launch with the detector made (as launching made it
        // before), idle: a consumer started it, and it stays a minute after.
        HandPoseFeed& feed = HandPoseFeed::shared();
        auto consumer = feed.start(false, {}, {});
        if (!consumer.ok() || !waitReady(dynamic_cast<MediaPipeHandDetector*>(feed.detector()))) {
            state.SkipWithError("the detector did not start");
            return;
        }
        consumer.value().reset();
        pump(kSettleMs);
        const double made = nuvaro::bench::treePssMiB();

        std::printf("bench hand-pose idle memory, Hand Control off: %.0f MiB (goal <= %.0f, the application before "
                    "Hand Control %.0f MiB; the same launch with the detector made %.0f MiB)\n",
                    off, before + kMemoryNoiseMiB, before, made);
        state.counters["off_mib"] = off;
        state.counters["detector_made_mib"] = made;
    }
}

void BM_HandPoseTwoConsumers(benchmark::State& state)
{
    auto session = HandPoseSession::start(state);
    if (!session)
        return;
    MediaPipeHandDetector detector;
    if (!detector.start() || !waitReady(&detector)) {
        state.SkipWithError(qPrintable(QStringLiteral("the detector did not start: ") + detector.errorString()));
        return;
    }
    CameraBroker broker;
    broker.registerSyntheticDevice({QStringLiteral("bench-hand"), QStringLiteral("Drawn Hand")},
                                   session->handCamera());
    HandPoseFeed feed(broker, [&detector] { return std::make_unique<nuvaro::bench::LentDetector>(detector); },
                      HostClock::current());

    // Each consumer steps a gesture engine of its own, as Hand Control and
    // Spatial Mode's tracking do.
    struct Counted {
        HandGestureEngine engine{QRectF(0, 0, 1920, 1080)};
        int frames = 0;
        bool counting = false;
    };
    const auto start = [&feed](Counted& counted) {
        auto started = feed.start(
            false,
            [&counted](const HandPoseFrame& frame) {
                counted.engine.update(frame.samples, frame.time);
                if (counted.counting)
                    ++counted.frames;
            },
            {});
        return started.ok() ? std::move(started.value()) : nullptr;
    };

    for (auto _ : state) {
        double oneRate = 0, twoRate = 0, oneCores = 0, twoCores = 0;
        for (int round = 0; round < kRounds; ++round) {
            for (const bool both : {round % 2 != 0, round % 2 == 0}) {
                Counted first, second;
                auto a = start(first);
                auto b = both ? start(second) : nullptr;
                if (!a || (both && !b)) {
                    state.SkipWithError("the synthetic camera did not open");
                    return;
                }
                pump(kWarmUpMs);
                first.counting = second.counting = true;
                const double cpu = nuvaro::bench::treeCpuSeconds();
                QElapsedTimer timer;
                timer.start();
                pump(kMeasureMs);
                const double seconds = timer.elapsed() / 1000.0;
                const double cores = (nuvaro::bench::treeCpuSeconds() - cpu) / seconds;
                const double rate = first.frames / seconds;
                (both ? twoRate : oneRate) += rate / kRounds;
                (both ? twoCores : oneCores) += cores / kRounds;
                if (both && second.frames != first.frames)
                    std::printf("bench hand-pose two consumers: the consumers got %d and %d frames\n", first.frames,
                                second.frames);
            }
        }
        const double added = oneCores > 0 ? (twoCores - oneCores) / oneCores * 100 : 0;
        std::printf("bench hand-pose two consumers: %.2f frames/s each (goal >= %.2f, 0.95x one consumer's %.2f "
                    "frames/s)\n",
                    twoRate, 0.95 * oneRate, oneRate);
        std::printf("bench hand-pose second consumer's processor time: %+.1f %% (goal <= 15 %%; one consumer %.2f "
                    "cores, two %.2f cores)\n",
                    added, oneCores, twoCores);
        state.counters["one_frames_per_s"] = oneRate;
        state.counters["two_frames_per_s"] = twoRate;
        state.counters["added_cpu_percent"] = added;
    }
}

// Names scripts/bench matches with "hand-pose".
[[maybe_unused]] const auto* const idle =
    benchmark::RegisterBenchmark("hand-pose-idle-memory", BM_HandPoseIdleMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
[[maybe_unused]] const auto* const two =
    benchmark::RegisterBenchmark("hand-pose-two-consumers", BM_HandPoseTwoConsumers)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
