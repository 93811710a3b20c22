// The hand-pose feed: which frames it analyses, each analysed frame for
// every consumer from one detect(), the camera and the detector held only
// while they are wanted, and failures; then Hand Control's side of it.
#include "hands/HandPoseFeed.h"
#include "hands/HandPosePipeline.h"

#include "hands/CountedDetector.h"

#include "hands/HandControlSettings.h"
#include "platform/Defaults.h"
#include "platform/ManualScheduler.h"
#include "platform/camera/CameraBroker.h"
#include "platform/camera/HandPoseDetector.h"
#include "platform/media/HostClock.h"
#include "platform/media/SerialExecutor.h"
#include "support/LogCapture.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using nuvaro::hands::HandControlSettings;
using nuvaro::hands::HandPoseFeed;
using nuvaro::hands::HandPoseFrame;
using nuvaro::hands::HandPoseFrameRule;
using nuvaro::hands::HandPosePipeline;
using nuvaro::hands::HandSample;
using nuvaro::platform::Defaults;
using nuvaro::platform::camera::CameraBroker;
using nuvaro::platform::camera::CameraDevice;
using nuvaro::platform::camera::DetectedHand;
using nuvaro::platform::camera::HandPoseDetector;
using nuvaro::platform::media::ManualHostClock;
using nuvaro::platform::media::VideoFrame;
using Kind = HandPoseFeed::Failure::Kind;

// An open right hand in MediaPipe's landmarks, palm to the camera.
DetectedHand openHand(float score = 0.9f)
{
    DetectedHand hand;
    hand.score = score;
    hand.landmarks = {
        {0.50, 0.80},                                             // wrist
        {0.42, 0.74}, {0.37, 0.68}, {0.33, 0.62}, {0.30, 0.57}, // thumb
        {0.44, 0.55}, {0.43, 0.45}, {0.43, 0.39}, {0.43, 0.34}, // index
        {0.50, 0.54}, {0.50, 0.43}, {0.50, 0.37}, {0.50, 0.32}, // middle
        {0.56, 0.55}, {0.57, 0.45}, {0.57, 0.40}, {0.57, 0.36}, // ring
        {0.61, 0.58}, {0.63, 0.50}, {0.64, 0.46}, {0.64, 0.43}, // little
    };
    return hand;
}

TEST(HandPoseFrameRule, SkipsFramesWithoutAHandUnlessAConsumerAsksForEveryOne)
{
    // One row per case: each frame's time, whether an every-frame consumer
    // runs ('e'), the frames that show a hand ('h', seen only when the
    // frame is analysed), and which frames are analysed ('x').
    struct Case {
        const char* name;
        std::vector<double> times;
        std::string everyFrame;
        std::string hands;
        std::string analysed;
    };
    const std::vector<double> still(9, 10.0);
    const Case cases[] = {
        {"no hand: every third frame", still, ".........", ".........", "..x..x..x"},
        {"an every-frame consumer: all of them", still, "eeeeeeeee", ".........", "xxxxxxxxx"},
        {"one comes and goes", still, "...eee...", ".........", "..xxxx..x"},
        {"a hand: every frame for two seconds after it",
         {10, 10, 10, 10.5, 11, 11.999, 12, 12, 12}, ".........", "..h......", "..xxxx..x"},
        {"a hand seen only by the every-frame consumer's frames counts too",
         {10, 10, 10, 11, 11, 11, 11, 11, 11}, "e........", "h........", "xxxxxxxxx"},
    };
    for (const Case& c : cases) {
        HandPoseFrameRule rule;
        std::string got;
        for (std::size_t i = 0; i < c.times.size(); ++i) {
            const bool analysed = rule.take(c.times[i], c.everyFrame[i] == 'e');
            if (analysed && c.hands[i] == 'h')
                rule.handSeen(c.times[i]);
            got += analysed ? 'x' : '.';
        }
        EXPECT_EQ(got, c.analysed) << c.name;
    }
}

// The detectors the feed makes: each answers at once with what the script
// says for the frame (frames are told apart by their time) and notes the
// frame; the test counts them and fails them.
using Detectors = nuvaro::hands::testing::NotingDetectors;

const CameraDevice kCamera{QStringLiteral("synthetic-hands"), QStringLiteral("Test Pattern")};

// A feed over the broker's synthetic camera (30 frames a second), whose
// frame rule reads a clock that stands still, long after any hand.
class HandPoseFeedTest : public ::testing::Test {
protected:
    using Got = std::vector<double>;

    HandPoseFeedTest()
    {
        nuvaro::platform::Scheduler::setCurrent(&scheduler);
        broker.registerSyntheticDevice(kCamera, CameraBroker::testPattern());
    }
    ~HandPoseFeedTest() override
    {
        feed.reset();
        nuvaro::platform::Scheduler::setCurrent(nullptr);
    }

    // A consumer that notes the times of its frames and its failures.
    std::unique_ptr<HandPoseFeed::Consumer> consumer(bool everyFrame, Got& got,
                                                     std::vector<HandPoseFeed::Failure>* failures = nullptr)
    {
        auto started = feed->start(
            everyFrame, [&got](const HandPoseFrame& frame) { got.push_back(frame.time); },
            [failures](const HandPoseFeed::Failure& failure) {
                if (failures)
                    failures->push_back(failure);
            });
        EXPECT_TRUE(started.ok());
        return started.ok() ? std::move(started.value()) : nullptr;
    }

    // Waits until the detector has analysed `count` more frames, then stops
    // the consumers (the last of them first) and lets the queue finish: how
    // many camera frames the queue took meanwhile, and the times the
    // detector analysed.
    std::pair<unsigned long long, Got> analyse(std::size_t count,
                                               std::vector<std::unique_ptr<HandPoseFeed::Consumer>*> running)
    {
        const unsigned long long before = feed->framesTaken();
        detectors.takeSeen();
        Got seen;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                const Got more = detectors.takeSeen();
                seen.insert(seen.end(), more.begin(), more.end());
                return seen.size() >= count;
            },
            10000));
        std::for_each(running.rbegin(), running.rend(), [](auto* consumer) { consumer->reset(); });
        feed->queue().sync([] {});
        const Got more = detectors.takeSeen();
        seen.insert(seen.end(), more.begin(), more.end());
        return {feed->framesTaken() - before, seen};
    }

    ManualHostClock clock{1000s};
    CameraBroker broker;
    nuvaro::platform::ManualScheduler scheduler;
    Detectors detectors;
    std::unique_ptr<HandPoseFeed> feed = std::make_unique<HandPoseFeed>(
        broker, [this] { return detectors.make(); }, clock);
};

TEST_F(HandPoseFeedTest, EachAnalysedFrameReachesEveryConsumerFromOneDetection)
{
    // Nothing of the detector exists before a consumer starts.
    EXPECT_EQ(detectors.made, 0);
    Got a, b;
    auto first = consumer(false, a);
    auto second = consumer(true, b);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(detectors.made, 1);
    EXPECT_EQ(broker.openCount(kCamera.id), 1);

    // Both get the same frames, each analysed once; the every-frame
    // consumer has every frame analysed, for the other one too.
    const auto [taken, seen] = analyse(10, {&second, &first});
    QCoreApplication::processEvents();
    EXPECT_GE(seen.size() + 1, taken);
    EXPECT_EQ(std::set<double>(seen.begin(), seen.end()).size(), seen.size());
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, b);
    EXPECT_TRUE(std::includes(seen.begin(), seen.end(), a.begin(), a.end()));

    // With the last one the camera closed at once; the detector goes a
    // minute later, unless a consumer comes back first.
    EXPECT_FALSE(broker.isOpen(kCamera.id));
    scheduler.advance(59s);
    EXPECT_EQ(detectors.alive, 1);
    first = consumer(false, a);
    scheduler.advance(10min);
    EXPECT_EQ(detectors.made, 1);
    EXPECT_EQ(broker.openCount(kCamera.id), 2);

    // Stopping one leaves the camera to the other.
    second = consumer(false, b);
    second.reset();
    EXPECT_TRUE(broker.isOpen(kCamera.id));
    a.clear();
    EXPECT_TRUE(QTest::qWaitFor([&] { return a.size() >= 2; }, 10000));

    first.reset();
    scheduler.advance(60s);
    EXPECT_EQ(detectors.alive, 0);
    EXPECT_FALSE(feed->hasDetector());
    // The next consumer makes a new one.
    first = consumer(false, a);
    EXPECT_EQ(detectors.made, 2);
    EXPECT_EQ(detectors.alive, 1);
}

TEST_F(HandPoseFeedTest, WithoutAHandOnlyEveryThirdFrameIsAnalysedAndHandsThatGiveNoSampleAreNone)
{
    // Too uncertain to make a sample, and a hand cut short.
    DetectedHand cut = openHand();
    cut.landmarks.resize(20);
    detectors.show([&](double) { return std::vector<DetectedHand>{openHand(0.2f), cut}; });
    std::vector<std::pair<std::size_t, std::size_t>> got; // hands, samples
    auto started = feed->start(
        false, [&](const HandPoseFrame& frame) { got.push_back({frame.hands.size(), frame.samples.size()}); }, {});
    ASSERT_TRUE(started.ok());
    std::unique_ptr<HandPoseFeed::Consumer> running = std::move(started.value());
    const auto [taken, seen] = analyse(4, {&running});
    EXPECT_NEAR(double(seen.size()), taken / 3.0, 1.0);
    QCoreApplication::processEvents();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), (std::pair<std::size_t, std::size_t>{2, 0}));

    // One usable hand among them makes a frame one with a hand: from then
    // on every frame is analysed.
    detectors.show([&](double) { return std::vector<DetectedHand>{openHand(0.2f), openHand()}; });
    got.clear();
    running = std::move(feed->start(
        false, [&](const HandPoseFrame& frame) { got.push_back({frame.hands.size(), frame.samples.size()}); },
        {}).value());
    const auto [handTaken, handSeen] = analyse(8, {&running});
    EXPECT_GE(handSeen.size() + 2, handTaken);
    QCoreApplication::processEvents();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), (std::pair<std::size_t, std::size_t>{2, 1}));
}

TEST_F(HandPoseFeedTest, AFrameAnalysedWhileTwoWaitIsDropped)
{
    Got a, b;
    auto first = consumer(true, a);
    auto second = consumer(false, b);
    // The main thread is busy while the detector analyses four frames:
    // the first two wait for it, the others are dropped.
    std::size_t seen = 0;
    for (int i = 0; i < 1000 && seen < 4; ++i) {
        std::this_thread::sleep_for(10ms);
        seen += detectors.takeSeen().size();
    }
    ASSERT_GE(seen, 4u);
    // Nothing more comes while the waiting ones are handled.
    detectors.silent = true;
    feed->queue().sync([] {});
    QCoreApplication::processEvents();
    EXPECT_EQ(a.size(), 2u);
    EXPECT_EQ(b, a);
    // Once they were handled, frames get through again.
    detectors.silent = false;
    EXPECT_TRUE(QTest::qWaitFor([&] { return a.size() >= 4; }, 10000));
}

TEST_F(HandPoseFeedTest, FailuresEndEveryConsumerOnceAndALostProcessIsReplacedOnce)
{
    // A detector that can't start: nothing is held.
    detectors.startError = QStringLiteral("No WebGL here.");
    Got a, b;
    auto refused = feed->start(false, {}, {});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, Kind::detector);
    EXPECT_EQ(refused.error().message, QStringLiteral("No WebGL here."));
    EXPECT_FALSE(broker.isOpen(kCamera.id));
    EXPECT_EQ(detectors.alive, 0);
    EXPECT_FALSE(feed->hasDetector());
    detectors.startError.clear();

    // Failing later ends every consumer, once each; the failed detector
    // goes on a later turn, not inside its own call.
    std::vector<HandPoseFeed::Failure> failedA, failedB;
    auto first = consumer(true, a, &failedA);
    auto second = consumer(false, b, &failedB);
    detectors.current->onFailed({QStringLiteral("The page did not load."), false});
    ASSERT_EQ(failedA.size(), 1u);
    ASSERT_EQ(failedB.size(), 1u);
    EXPECT_EQ(failedA[0].kind, Kind::detector);
    EXPECT_EQ(failedB[0].message, QStringLiteral("The page did not load."));
    EXPECT_FALSE(first->isRunning());
    EXPECT_FALSE(broker.isOpen(kCamera.id));
    EXPECT_FALSE(feed->hasDetector());
    EXPECT_EQ(detectors.alive, 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(detectors.alive, 0);
    first.reset();
    second.reset();
    EXPECT_EQ(feed->consumerCount(), 0);

    // A detector whose process went away is replaced once: the consumers
    // run on and their frames come from the new one.
    failedA.clear();
    failedB.clear();
    first = consumer(true, a, &failedA);
    second = consumer(false, b, &failedB);
    const int made = detectors.made;
    detectors.current->onFailed({QStringLiteral("The process ended."), true});
    EXPECT_EQ(detectors.made, made + 1);
    EXPECT_TRUE(failedA.empty());
    EXPECT_TRUE(second->isRunning());
    detectors.takeSeen();
    b.clear();
    EXPECT_TRUE(QTest::qWaitFor([&] { return b.size() >= 2; }, 10000));
    EXPECT_FALSE(detectors.takeSeen().empty());
    // The second time, it is over.
    detectors.current->onFailed({QStringLiteral("The process ended."), true});
    EXPECT_EQ(detectors.made, made + 1);
    EXPECT_EQ(failedA.size(), 1u);
    EXPECT_EQ(failedB.size(), 1u);
    EXPECT_FALSE(second->isRunning());
    QCoreApplication::processEvents();
    EXPECT_EQ(detectors.alive, 0);

    // A process lost while nobody is fed: the next start makes a new one.
    first = consumer(false, a);
    first.reset();
    detectors.current->onFailed({QStringLiteral("The process ended."), true});
    QCoreApplication::processEvents();
    EXPECT_EQ(detectors.alive, 0);
    first = consumer(false, a);
    EXPECT_EQ(detectors.alive, 1);

    // Without a factory there is no detector to start.
    first.reset();
    HandPoseFeed bare(broker, {}, clock);
    EXPECT_FALSE(bare.start(false, {}, {}).ok());
}

// Hand Control's side, with a camera that shows frames at the camera's pace.
class HandPosePipelineTest : public HandPoseFeedTest {
protected:
    HandPosePipelineTest()
    {
        pipeline.setFrameHandler([this](const std::vector<HandSample>& samples, double time) {
            delivered.push_back({time, samples.size()});
        });
    }
    bool waitForFrames(std::size_t count)
    {
        return QTest::qWaitFor([&] { return delivered.size() >= count; }, 10000);
    }

    QTemporaryDir dir;
    Defaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    HandControlSettings settings{defaults};
    HandPosePipeline pipeline{*feed, settings};
    std::vector<std::pair<double, std::size_t>> delivered;
};

TEST_F(HandPosePipelineTest, SettingsReachTheRunningEngineByTheNextFrame)
{
    CameraBroker live;
    HandPoseFeed liveFeed(live, [this] { return detectors.make(); },
                          nuvaro::platform::media::HostClock::current());
    HandPosePipeline running(liveFeed, settings);
    running.setFrameHandler([this](const std::vector<HandSample>& samples, double time) {
        delivered.push_back({time, samples.size()});
    });
    auto none = running.openCamera(); // no camera at all
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().kind, Kind::noCamera);
    EXPECT_EQ(detectors.made, 0);
    live.registerSyntheticDevice(kCamera, CameraBroker::testPattern());
    detectors.show([&](double) { return std::vector<DetectedHand>{openHand()}; });
    nuvaro::test::LogCapture log;
    ASSERT_TRUE(running.openCamera().ok());
    EXPECT_TRUE(log.contains(QStringLiteral("HandControl"), QStringLiteral("HandControl: camera=Test Pattern")));
    ASSERT_TRUE(waitForFrames(3));
    EXPECT_DOUBLE_EQ(running.engine().config.countHold, 0.5);

    // Frame times are the broker's stamps, in seconds.
    const double stamp = delivered.back().first;
    const double now = std::chrono::duration<double>(nuvaro::platform::media::HostClock::current().now()).count();
    EXPECT_LT(now - stamp, 2.0);
    EXPECT_GE(now, stamp);

    running.setFrameHandler([&](const std::vector<HandSample>&, double time) {
        const auto& config = running.engine().config;
        if (config.countHold == 1.25 && !config.palmScrollEnabled && config.scrollGain == 6.0)
            delivered.push_back({time, 0});
    });
    delivered.clear();
    settings.setHoldSeconds(1.25);
    settings.setPalmScroll(false);
    settings.setScrollSpeed(1.5);
    // Every frame after the change sees all three.
    ASSERT_TRUE(waitForFrames(1));
    EXPECT_EQ(live.openCount(kCamera.id), 1);
    EXPECT_TRUE(running.isCameraOpen());

    running.stopCamera();
    EXPECT_FALSE(live.isOpen(kCamera.id));
}

TEST_F(HandPosePipelineTest, ACameraThatFailsIsLoggedAndReported)
{
    broker.registerSyntheticDevice(kCamera,
                                   QStringLiteral("testsrc2=size=320x240:rate=30:duration=0.3,format=yuyv422,realtime"));
    nuvaro::test::LogCapture log;
    QSignalSpy failed(&pipeline, &HandPosePipeline::cameraFailed);
    ASSERT_TRUE(pipeline.openCamera().ok());
    ASSERT_TRUE(failed.wait(10000));
    // Still listed, so it was not unplugged.
    EXPECT_EQ(log.messages(QStringLiteral("app")),
              QStringList{QStringLiteral("hand control: camera session error, turning off")});
    EXPECT_EQ(failed.count(), 1);
    EXPECT_FALSE(pipeline.isCameraOpen());
}

TEST_F(HandPosePipelineTest, ADetectorThatFailsIsReportedWithItsWords)
{
    QSignalSpy failed(&pipeline, &HandPosePipeline::detectorFailed);
    ASSERT_TRUE(pipeline.openCamera().ok());
    detectors.current->onFailed({QStringLiteral("WebGL was refused."), false});
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed.at(0).at(0).toString(), QStringLiteral("WebGL was refused."));
    EXPECT_FALSE(pipeline.isCameraOpen());
    EXPECT_FALSE(broker.isOpen(kCamera.id));
}

// Frames the camera delivered before it closed still reach the frame
// handler (Hand Control ignores them where its state says so), and none
// twice when the camera opens again at once.
TEST_F(HandPosePipelineTest, FramesTakenBeforeTheCameraClosesStillReachTheHandler)
{
    // The main thread is busy while the detector analyses frames: the
    // first two wait for it.
    const auto twoWaiting = [&] {
        detectors.silent = false;
        std::size_t seen = 0;
        for (int i = 0; i < 1000 && seen < 2; ++i) {
            std::this_thread::sleep_for(10ms);
            seen += detectors.takeSeen().size();
        }
        detectors.silent = true;
        return seen >= 2;
    };
    ASSERT_TRUE(pipeline.openCamera().ok());
    ASSERT_TRUE(twoWaiting());
    pipeline.stopCamera();
    feed->queue().sync([] {});
    QCoreApplication::processEvents();
    EXPECT_EQ(delivered.size(), 2u);
    EXPECT_FALSE(broker.isOpen(kCamera.id));

    delivered.clear();
    ASSERT_TRUE(pipeline.openCamera().ok());
    ASSERT_TRUE(twoWaiting());
    pipeline.stopCamera();
    ASSERT_TRUE(pipeline.openCamera().ok());
    feed->queue().sync([] {});
    QCoreApplication::processEvents();
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_NE(delivered[0].first, delivered[1].first);
}

} // namespace
