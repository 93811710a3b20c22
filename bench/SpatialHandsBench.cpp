// Spatial Mode's hand tracking along its whole path: the broker's 640x480
// camera showing the drawn hand, through the shared feed, the MediaPipe page
// and back to the gesture step and its pointer events on the main thread.
// In turns: Spatial Mode alone, then with Hand Control as a second consumer
// (its pipeline and gesture engine): the analysed frames a second and the
// processor time of the process tree. And the time each analysed frame takes
// from the detector's call to the pointer event, for frames sent while the
// detector was idle, beside the page's own call on the same JPEG frame,
// already decoded, in the same run.
#include "hands/HandControlSettings.h"
#include "hands/HandPoseFeed.h"
#include "hands/HandPosePipeline.h"
#include "platform/Defaults.h"
#include "platform/camera/CameraBroker.h"
#include "platform/desktop/PermissionBroker.h"
#include "platform/handpose/MediaPipeHandDetector.h"
#include "platform/media/HostClock.h"
#include "spatial/overlay/SpatialHands.h"
#include "tools/HandPoseFeedSupport.h"
#include "tools/HandPoseSession.h"

#include <QElapsedTimer>
#include <QTest>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <numeric>

namespace {

using nuvaro::bench::pump;
using nuvaro::hands::HandControlSettings;
using nuvaro::hands::HandPoseFeed;
using nuvaro::hands::HandPosePipeline;
using nuvaro::platform::camera::CameraBroker;
using nuvaro::platform::camera::HandPoseDetector;
using nuvaro::platform::handpose::MediaPipeHandDetector;
using nuvaro::platform::media::HostClock;
using nuvaro::spatial::SpatialHandEvent;
using nuvaro::spatial::SpatialHands;

// Alone, with Hand Control, with Hand Control, alone...: what else the
// machine does weighs on both alike.
constexpr int kRounds = 4;
constexpr int kWarmUpMs = 1500;
constexpr int kMeasureMs = 8000;
constexpr int kWarmUpSends = 3;
constexpr int kSendsPerRound = 20;

double seconds(HostClock::Time time) { return std::chrono::duration<double>(time).count(); }

// The camera has no /dev/video* here: the synthetic one stands in.
class CameraPermission final : public nuvaro::platform::PermissionBroker {
public:
    nuvaro::platform::ProbeAnswer camera() const override { return {true, {}}; }
};

// The page, lent to the feed, noting when each frame was handed to it while
// it had answered every earlier one (a frame that waits for the page's turn
// would count the page's other work as ours).
class TimedDetector final : public HandPoseDetector {
public:
    explicit TimedDetector(HandPoseDetector& to) : m_to(to) {}
    void detect(const nuvaro::platform::media::VideoFrame& frame, Done done) override
    {
        const double now = seconds(HostClock::current().now());
        const double key = seconds(frame.time());
        {
            std::lock_guard lock(mutex);
            if (lastAnswer >= lastCall)
                idleCalls[key] = now;
            lastCall = now;
        }
        m_to.detect(frame, [this, key, done = std::move(done)](
                               std::vector<nuvaro::platform::camera::DetectedHand> hands) {
            {
                std::lock_guard lock(mutex);
                lastAnswer = seconds(HostClock::current().now());
                answers[key] = lastAnswer;
            }
            done(std::move(hands));
        });
    }
    struct Timing {
        double called = 0;   // handed to the page, idle
        double answered = 0; // the page's answer came back
    };
    // When the frame taken at `key` was handed over idle and answered, once.
    std::optional<Timing> take(double key)
    {
        std::lock_guard lock(mutex);
        const auto call = idleCalls.find(key);
        const auto answer = answers.find(key);
        std::optional<Timing> timing;
        if (call != idleCalls.end() && answer != answers.end())
            timing = Timing{call->second, answer->second};
        idleCalls.erase(idleCalls.begin(), idleCalls.upper_bound(key));
        answers.erase(answers.begin(), answers.upper_bound(key));
        return timing;
    }

private:
    HandPoseDetector& m_to;
    std::mutex mutex;
    std::map<double, double> idleCalls;
    std::map<double, double> answers;
    double lastCall = 0;
    double lastAnswer = 0;
};

void BM_SpatialHands(benchmark::State& state)
{
    auto session = nuvaro::bench::HandPoseSession::start(state);
    if (!session)
        return;
    MediaPipeHandDetector detector;
    if (!detector.start() || !nuvaro::bench::waitReady(&detector)) {
        state.SkipWithError(qPrintable(QStringLiteral("the detector did not start: ") + detector.errorString()));
        return;
    }
    const QByteArray jpeg = QByteArray::fromBase64(MediaPipeHandDetector::encodeFrame(nuvaro::test::drawnHandFrame()));

    CameraBroker broker;
    broker.registerSyntheticDevice({QStringLiteral("bench-hand"), QStringLiteral("Drawn Hand")}, session->handCamera());
    TimedDetector timed(detector);
    HandPoseFeed feed(broker, [&timed] { return std::make_unique<nuvaro::bench::LentDetector>(timed); },
                      HostClock::current());
    CameraPermission permissions;
    nuvaro::platform::Defaults defaults(session->dir->filePath(QStringLiteral("defaults.json")));
    HandControlSettings settings(defaults);
    HandPosePipeline handControl(feed, settings);
    handControl.setFrameHandler([](const std::vector<nuvaro::hands::HandSample>&, double) {});

    bool measuring = false;
    std::vector<double> pathMs, returnMs;
    SpatialHands* trackerPointer = nullptr;
    SpatialHands tracker({feed, broker, permissions}, [&](const SpatialHandEvent&) {
        if (!measuring)
            return;
        if (const auto timing = timed.take(trackerPointer->lastFrameTime())) {
            const double now = seconds(HostClock::current().now());
            pathMs.push_back((now - timing->called) * 1000);
            returnMs.push_back((now - timing->answered) * 1000);
        }
    });
    trackerPointer = &tracker;
    tracker.screenFrame = [] { return QRectF(0, 0, 1920, 1080); };
    tracker.setPointerEnabled(true);

    for (auto _ : state) {
        double aloneRate = 0, bothRate = 0, aloneCores = 0, bothCores = 0;
        std::vector<double> sends;
        for (int round = 0; round < kRounds; ++round) {
            for (const bool both : {round % 2 != 0, round % 2 == 0}) {
                std::optional<bool> running;
                tracker.start([&](bool ok) { running = ok; });
                if (!QTest::qWaitFor([&] { return running.has_value(); }, 10000) || !*running ||
                    (both && !handControl.openCamera().ok())) {
                    state.SkipWithError("the synthetic camera did not open");
                    return;
                }
                pump(kWarmUpMs);
                measuring = true;
                const quint64 framesBefore = tracker.framesAnalysed();
                const double cpu = nuvaro::bench::treeCpuSeconds();
                QElapsedTimer timer;
                timer.start();
                pump(kMeasureMs);
                measuring = false;
                const double elapsed = timer.elapsed() / 1000.0;
                const double cores = (nuvaro::bench::treeCpuSeconds() - cpu) / elapsed;
                const double rate = double(tracker.framesAnalysed() - framesBefore) / elapsed;
                (both ? bothRate : aloneRate) += rate / kRounds;
                (both ? bothCores : aloneCores) += cores / kRounds;
                handControl.stopCamera();
                tracker.stop();
                pump(500); // the frames still in the page
            }
            // The page's own call on the same frame, between the turns.
            std::vector<double> own;
            detector.timeOwnSends({jpeg}, kWarmUpSends + kSendsPerRound,
                                  [&](std::vector<double> millis) { own = std::move(millis); });
            if (!QTest::qWaitFor([&] { return !own.empty(); }, 120000) ||
                own.size() < std::size_t(kWarmUpSends + kSendsPerRound)) {
                state.SkipWithError("the page did not time its own sends");
                return;
            }
            sends.insert(sends.end(), own.begin() + kWarmUpSends, own.end());
        }
        const double ownMean = std::accumulate(sends.begin(), sends.end(), 0.0) / double(sends.size());
        const double pathMean =
            pathMs.empty() ? 0 : std::accumulate(pathMs.begin(), pathMs.end(), 0.0) / double(pathMs.size());
        const double added = aloneCores > 0 ? (bothCores - aloneCores) / aloneCores * 100 : 0;
        std::printf("bench spatial-hands analysed frames with Hand Control: %.2f frames/s (goal >= %.2f, 0.95x "
                    "Spatial Mode alone's %.2f frames/s)\n",
                    bothRate, 0.95 * aloneRate, aloneRate);
        std::printf("bench spatial-hands Hand Control's processor time: %+.1f %% (goal <= 15 %%; Spatial Mode alone "
                    "%.2f cores, with Hand Control %.2f cores)\n",
                    added, aloneCores, bothCores);
        const double returnMean =
            returnMs.empty() ? 0 : std::accumulate(returnMs.begin(), returnMs.end(), 0.0) / double(returnMs.size());
        std::printf("bench spatial-hands frame to pointer event: %.1f ms (goal <= %.1f, the page's own call %.1f ms "
                    "plus 10; %zu frames sent to an idle page, %.1f ms of it from the page's answer to the event)\n",
                    pathMean, ownMean + 10, ownMean, pathMs.size(), returnMean);
        state.counters["alone_frames_per_s"] = aloneRate;
        state.counters["both_frames_per_s"] = bothRate;
        state.counters["added_cpu_percent"] = added;
        state.counters["path_ms"] = pathMean;
        state.counters["own_ms"] = ownMean;
    }
}

// "spatial-hands": the name scripts/bench is given.
[[maybe_unused]] const auto* const registered =
    benchmark::RegisterBenchmark("spatial-hands", BM_SpatialHands)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
