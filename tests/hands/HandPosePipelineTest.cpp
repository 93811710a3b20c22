#include "hands/HandPosePipeline.h"

#include "hands/HandControlSettings.h"
#include "platform/Defaults.h"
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

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>

namespace {

using namespace std::chrono_literals;
using nuvaro::hands::HandControlSettings;
using nuvaro::hands::HandPosePipeline;
using nuvaro::hands::HandSample;
using nuvaro::platform::Defaults;
using nuvaro::platform::camera::CameraBroker;
using nuvaro::platform::camera::CameraDevice;
using nuvaro::platform::camera::DetectedHand;
using nuvaro::platform::camera::HandPoseDetector;
using nuvaro::platform::media::ManualHostClock;
using nuvaro::platform::media::VideoFrame;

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

// Stands in for the hand a test machine cannot show: answers at once, with
// what the script says for the frame (frames are told apart by their time).
class ScriptedDetector final : public HandPoseDetector {
public:
    std::function<std::vector<DetectedHand>(double frameTime)> script = [](double) {
        return std::vector<DetectedHand>{};
    };

    void detect(const VideoFrame& frame, Done done) override
    {
        const double time = std::chrono::duration<double>(frame.time()).count();
        {
            std::lock_guard lock(m_mutex);
            m_seen.push_back(time);
        }
        done(script(time));
    }

    std::vector<double> seen()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_seen, {});
    }

private:
    std::mutex m_mutex;
    std::vector<double> m_seen;
};

class HandPosePipelineTest : public ::testing::Test {
protected:
    HandPosePipelineTest()
    {
        pipeline.setFrameHandler([this](const std::vector<HandSample>& samples, double time) {
            delivered.push_back({time, samples.size()});
        });
    }

    // Frames numbered `first` to `last` (their time in seconds is the
    // number), each handled on the pipeline's queue; the main thread keeps
    // up with them unless it is `busy`.
    void feed(int first, int last, bool busy = false)
    {
        for (int n = first; n <= last; ++n) {
            const VideoFrame frame = VideoFrame::allocate(4, 4, std::chrono::seconds(n));
            pipeline.queue().sync([&] { pipeline.handleFrame(frame); });
            if (!busy)
                QCoreApplication::processEvents();
        }
    }

    std::vector<std::pair<double, std::size_t>> takeDelivered()
    {
        QCoreApplication::processEvents();
        return std::exchange(delivered, {});
    }

    QTemporaryDir dir;
    Defaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    HandControlSettings settings{defaults};
    ManualHostClock clock{1000s};
    CameraBroker broker;
    ScriptedDetector detector;
    HandPosePipeline pipeline{broker, detector, settings, clock};
    std::vector<std::pair<double, std::size_t>> delivered;
};

std::vector<double> frames(std::initializer_list<double> numbers)
{
    return numbers;
}

TEST_F(HandPosePipelineTest, WithoutAHandOnlyEveryThirdFrameIsAnalysed)
{
    std::set<double> handIn{12};
    detector.script = [&](double time) {
        return handIn.count(time) ? std::vector<DetectedHand>{openHand()} : std::vector<DetectedHand>{};
    };

    // No hand has been seen since the pipeline was made, long ago on the clock.
    feed(1, 9);
    EXPECT_EQ(detector.seen(), frames({3, 6, 9}));
    // Frame 12 shows one: from then on every frame is analysed...
    feed(10, 14);
    EXPECT_EQ(detector.seen(), frames({12, 13, 14}));
    clock.advance(1999ms);
    feed(15, 16);
    EXPECT_EQ(detector.seen(), frames({15, 16}));
    // ...until two seconds pass without one.
    clock.advance(1ms);
    feed(17, 21);
    EXPECT_EQ(detector.seen(), frames({18, 21}));

    // Each analysed frame reached the main thread with its samples.
    const auto got = takeDelivered();
    ASSERT_EQ(got.size(), 10u);
    EXPECT_EQ(got[3], std::make_pair(12.0, std::size_t{1}));
    EXPECT_EQ(got[4], std::make_pair(13.0, std::size_t{0}));
}

TEST_F(HandPosePipelineTest, HandsThatGiveNoSampleAreNoHandButStillReachTheMainThread)
{
    // Too uncertain to make a sample, and a hand cut short.
    DetectedHand cut = openHand();
    cut.landmarks.resize(20);
    detector.script = [&](double) { return std::vector<DetectedHand>{openHand(0.2f), cut}; };

    feed(1, 6);
    EXPECT_EQ(detector.seen(), frames({3, 6}));
    EXPECT_EQ(takeDelivered(), (std::vector<std::pair<double, std::size_t>>{{3, 0}, {6, 0}}));

    // One usable hand among them makes the frame one with a hand.
    detector.script = [&](double) { return std::vector<DetectedHand>{openHand(0.2f), openHand()}; };
    feed(7, 10);
    EXPECT_EQ(detector.seen(), frames({9, 10}));
    EXPECT_EQ(takeDelivered(), (std::vector<std::pair<double, std::size_t>>{{9, 1}, {10, 1}}));
}

TEST_F(HandPosePipelineTest, AFrameAnalysedWhileTwoWaitIsDropped)
{
    detector.script = [&](double) { return std::vector<DetectedHand>{openHand(), openHand()}; };
    // The main thread is busy: 3 and 4 wait, 5 and 6 are dropped.
    feed(1, 6, true);
    EXPECT_EQ(detector.seen(), frames({3, 4, 5, 6}));
    EXPECT_EQ(takeDelivered(), (std::vector<std::pair<double, std::size_t>>{{3, 2}, {4, 2}}));
    // Once they were handled, frames get through again.
    feed(7, 7);
    EXPECT_EQ(takeDelivered(), (std::vector<std::pair<double, std::size_t>>{{7, 2}}));
}

// With the broker's synthetic camera: its frames reach the detector on the
// queue and the samples the main thread.
class HandPosePipelineCameraTest : public HandPosePipelineTest {
protected:
    bool waitForFrames(std::size_t count)
    {
        return QTest::qWaitFor([&] { return delivered.size() >= count; }, 10000);
    }
};

const CameraDevice kCamera{QStringLiteral("synthetic-hands"), QStringLiteral("Test Pattern")};

TEST_F(HandPosePipelineCameraTest, SettingsReachTheRunningEngineByTheNextFrame)
{
    EXPECT_FALSE(pipeline.openCamera()); // no camera at all
    broker.registerSyntheticDevice(kCamera, CameraBroker::testPattern());
    detector.script = [&](double) { return std::vector<DetectedHand>{openHand()}; };
    nuvaro::test::LogCapture log;
    ASSERT_TRUE(pipeline.openCamera());
    EXPECT_TRUE(log.contains(QStringLiteral("HandControl"), QStringLiteral("HandControl: camera=Test Pattern")));
    ASSERT_TRUE(waitForFrames(3));
    EXPECT_DOUBLE_EQ(pipeline.engine().config.countHold, 0.5);

    // Frame times are the broker's stamps, in seconds.
    const double stamp = delivered.back().first;
    const double now = std::chrono::duration<double>(nuvaro::platform::media::HostClock::current().now()).count();
    EXPECT_LT(now - stamp, 2.0);
    EXPECT_GE(now, stamp);

    pipeline.setFrameHandler([&](const std::vector<HandSample>&, double time) {
        const auto& config = pipeline.engine().config;
        if (config.countHold == 1.25 && !config.palmScrollEnabled && config.scrollGain == 6.0)
            delivered.push_back({time, 0});
    });
    delivered.clear();
    settings.setHoldSeconds(1.25);
    settings.setPalmScroll(false);
    settings.setScrollSpeed(1.5);
    // Every frame after the change sees all three.
    ASSERT_TRUE(waitForFrames(1));
    EXPECT_EQ(broker.openCount(kCamera.id), 1);
    EXPECT_TRUE(pipeline.isCameraOpen());

    pipeline.stopCamera();
    EXPECT_FALSE(broker.isOpen(kCamera.id));
}

TEST_F(HandPosePipelineCameraTest, ACameraThatFailsIsLoggedAndReported)
{
    broker.registerSyntheticDevice(kCamera,
                                   QStringLiteral("testsrc2=size=320x240:rate=30:duration=0.3,format=yuyv422,realtime"));
    nuvaro::test::LogCapture log;
    QSignalSpy failed(&pipeline, &HandPosePipeline::cameraFailed);
    ASSERT_TRUE(pipeline.openCamera());
    ASSERT_TRUE(failed.wait(10000));
    // Still listed, so it was not unplugged.
    EXPECT_EQ(log.messages(QStringLiteral("app")),
              QStringList{QStringLiteral("hand control: camera session error, turning off")});
    EXPECT_EQ(failed.count(), 1);
}

} // namespace
