// Hand-pose sensing along its whole path: the broker's 640x480 frames of a
// synthetic camera showing a drawn hand, through the feed's queue, JPEG,
// the hand landmarker's page and back to HandSample values on the main
// thread, against the camera's own pace and against the landmarker's own
// call on the same JPEG frames already decoded in the page, in the same run.
// Also the processor time and the resident memory of this process and of its
// web-engine processes.
#include "hands/HandControlSettings.h"
#include "hands/HandPoseFeed.h"
#include "hands/HandPosePipeline.h"
#include "platform/Defaults.h"
#include "platform/camera/CameraBroker.h"
#include "platform/handpose/MediaPipeHandDetector.h"
#include "platform/media/HostClock.h"
#include "support/DrawnHand.h"
#include "support/PrivateDisplay.h"
#include "tools/BenchDisplay.h"
#include "tools/HandPoseFeedSupport.h"
#include "tools/ProcessMemory.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <numeric>
#include <vector>

namespace {

using nuvaro::hands::HandControlSettings;
using nuvaro::hands::HandPoseFeed;
using nuvaro::hands::HandPosePipeline;
using nuvaro::hands::HandSample;
using nuvaro::platform::camera::CameraBroker;
using nuvaro::platform::camera::HandPoseDetector;
using nuvaro::platform::handpose::MediaPipeHandDetector;
using nuvaro::platform::media::HostClock;
using nuvaro::bench::descendantsRssMiB;
using nuvaro::bench::rssMiB;
// The main loop runs as the application's does: QTest::qWait sleeps 10 ms
// between its turns, which a frame's hops to and from the main thread would
// wait out.
using nuvaro::bench::pump;

// Three turns of each side: the page's own sends, then the whole path (or
// the other way round).
constexpr int kRounds = 3;
constexpr int kWarmUpSends = 3;
constexpr int kSendsPerRound = 25;
constexpr int kWarmUpMs = 1500;
constexpr int kMeasureMs = 8000;
constexpr int kDrainMs = 500;

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * values.size()))];
}

// Processor seconds of this process and the ones below it, by process, so
// that one that ends or starts in between does not count.
std::map<qint64, double> cpuSecondsByProcess()
{
    std::map<qint64, double> seconds{{getpid(), nuvaro::bench::processCpuSeconds(getpid())}};
    for (const qint64 pid : nuvaro::test::descendants(getpid()))
        seconds[pid] = nuvaro::bench::processCpuSeconds(pid);
    return seconds;
}

double cpuSecondsBetween(const std::map<qint64, double>& before, const std::map<qint64, double>& after)
{
    double total = 0;
    for (const auto& [pid, seconds] : after) {
        const auto earlier = before.find(pid);
        if (earlier != before.end() && seconds >= 0 && earlier->second >= 0)
            total += seconds - earlier->second;
    }
    return total;
}

// Counts the frames the pipeline offers the detector: with a hand in view it
// offers every frame the camera delivers.
class CountingDetector final : public HandPoseDetector {
public:
    explicit CountingDetector(HandPoseDetector& detector) : m_detector(detector) {}
    void detect(const nuvaro::platform::media::VideoFrame& frame, Done done) override
    {
        ++offered;
        m_detector.detect(frame, std::move(done));
    }
    std::atomic<int> offered{0};

private:
    HandPoseDetector& m_detector;
};

void BM_HandPose(benchmark::State& state)
{
    auto display = nuvaro::bench::startDisplay(state);
    if (!display)
        return;
    MediaPipeHandDetector::prepareProcess();
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
    int argc = 1;
    char name[] = "nuvaro_bench";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);

    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("hand.png"));
    nuvaro::test::drawnHandImage().save(picture);

    MediaPipeHandDetector detector;
    if (!detector.start() ||
        !QTest::qWaitFor([&] { return detector.isReady() || !detector.errorString().isEmpty(); },
                         MediaPipeHandDetector::kStartTimeoutMs) ||
        !detector.isReady()) {
        state.SkipWithError(qPrintable(QStringLiteral("the detector did not start: ") + detector.errorString()));
        return;
    }

    const QByteArray jpeg = QByteArray::fromBase64(MediaPipeHandDetector::encodeFrame(nuvaro::test::drawnHandFrame()));
    CameraBroker broker;
    broker.registerSyntheticDevice(
        {QStringLiteral("bench-hand"), QStringLiteral("Drawn Hand")},
        // A camera's pace and pixel format; the picture is decoded once.
        QStringLiteral("movie=%1,loop=loop=-1:size=1,settb=1/30,setpts=N,format=yuyv422,realtime").arg(picture));
    nuvaro::platform::Defaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    HandControlSettings settings(defaults);
    CountingDetector counting(detector);
    HandPoseFeed feed(broker, [&counting] { return std::make_unique<nuvaro::bench::LentDetector>(counting); },
                      HostClock::current());
    HandPosePipeline pipeline(feed, settings);
    bool measuring = false;
    int analysed = 0, withHand = 0;
    std::vector<double> latencies;
    pipeline.setFrameHandler([&](const std::vector<HandSample>& samples, double time) {
        if (!measuring)
            return;
        ++analysed;
        withHand += samples.empty() ? 0 : 1;
        const double now = std::chrono::duration<double>(HostClock::current().now()).count();
        latencies.push_back((now - time) * 1000);
    });

    for (auto _ : state) {
        // The two sides take turns, so that what else the machine does
        // weighs on both alike.
        std::vector<double> sends;
        qint64 pathMs = 0;
        int offered = 0;
        double cpuSeconds = 0;
        double appRss = 0, engineRss = 0;
        for (int round = 0; round < kRounds; ++round) {
            const auto ownSends = [&] {
                // The landmarker's own pace on the camera's JPEG, decoded
                // beforehand.
                std::vector<double> timed;
                detector.timeOwnSends({jpeg}, kWarmUpSends + kSendsPerRound,
                                      [&](std::vector<double> millis) { timed = std::move(millis); });
                if (!QTest::qWaitFor([&] { return !timed.empty(); }, 120000) ||
                    timed.size() < static_cast<std::size_t>(kWarmUpSends + kSendsPerRound))
                    return false;
                sends.insert(sends.end(), timed.begin() + kWarmUpSends, timed.end());
                return true;
            };
            const auto wholePath = [&] {
                // The whole path, from a camera that shows the hand.
                if (!pipeline.openCamera().ok())
                    return false;
                pump(kWarmUpMs);
                measuring = true;
                const int offeredBefore = counting.offered;
                const auto cpuBefore = cpuSecondsByProcess();
                QElapsedTimer timer;
                timer.start();
                pump(kMeasureMs);
                measuring = false;
                pathMs += timer.elapsed();
                cpuSeconds += cpuSecondsBetween(cpuBefore, cpuSecondsByProcess());
                offered += counting.offered - offeredBefore;
                appRss = std::max(appRss, rssMiB(getpid()));
                engineRss = std::max(engineRss, descendantsRssMiB(getpid()));
                pipeline.stopCamera();
                pump(kDrainMs); // the frames still in the page
                return true;
            };
            const bool ownFirst = round % 2 == 0;
            if (!(ownFirst ? ownSends() : wholePath()) || !(ownFirst ? wholePath() : ownSends())) {
                state.SkipWithError("the page did not time its own sends, or the synthetic camera did not open");
                return;
            }
        }
        const double meanSend = std::accumulate(sends.begin(), sends.end(), 0.0) / sends.size();
        const double ownRate = 1000 / meanSend;
        const double ownP90 = percentile(sends, 0.9);
        const double rate = analysed * 1000.0 / pathMs;
        const double cameraRate = offered * 1000.0 / pathMs;
        const double p90 = percentile(latencies, 0.9);
        const double cores = cpuSeconds * 1000 / pathMs;

        std::printf("bench hand-pose analysed frames: %.2f frames/s (goal >= %.2f; the camera delivered %.2f frames/s)\n",
                    rate, 0.8 * cameraRate, cameraRate);
        // No more frames can be analysed than the camera delivers: a
        // landmarker faster than the camera is held to the camera's rate.
        std::printf("bench hand-pose analysed frames against the landmarker's own call: %.2f frames/s (goal >= %.2f; "
                    "its own call %.2f frames/s, mean %.1f ms; the camera %.2f frames/s)\n",
                    rate, 0.9 * std::min(ownRate, cameraRate), ownRate, meanSend, cameraRate);
        std::printf("bench hand-pose latency p90: %.1f ms (goal <= 100.0; the landmarker's own call p90 %.1f ms)\n", p90,
                    ownP90);
        std::printf("bench hand-pose processor: %.2f cores (goal <= 1.50; the application and its web engine)\n", cores);
        std::printf("bench hand-pose frames with a hand: %d of %d\n", withHand, analysed);
        std::printf("bench hand-pose memory: application %.0f MiB, web engine %.0f MiB\n", appRss, engineRss);
        state.counters["frames_per_s"] = rate;
        state.counters["own_frames_per_s"] = ownRate;
        state.counters["p90_ms"] = p90;
        state.counters["own_p90_ms"] = ownP90;
        state.counters["camera_frames_per_s"] = cameraRate;
        state.counters["cores"] = cores;
    }
}

// "hand-pose": the name scripts/bench is given.
[[maybe_unused]] const auto* const registered =
    benchmark::RegisterBenchmark("hand-pose", BM_HandPose)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
