// Spatial Mode's hand tracking on the shared hand-pose feed: the camera's
// life cycle (permission, choice, restart, unplug, stop) over the broker's
// synthetic cameras, and sharing the feed with another consumer, with
// detectors that answer from a script.
#include "spatial/overlay/SpatialHands.h"

#include "hands/CountedDetector.h"
#include "platform/ManualScheduler.h"
#include "platform/camera/CameraBroker.h"
#include "platform/desktop/PermissionBroker.h"
#include "platform/media/HostClock.h"
#include "platform/media/SerialExecutor.h"
#include "support/LogCapture.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <set>

namespace {

using namespace std::chrono_literals;
using namespace nuvaro::spatial;
using nuvaro::hands::HandPoseFeed;
using nuvaro::hands::HandPoseFrame;
using nuvaro::platform::camera::CameraBroker;
using nuvaro::platform::camera::CameraDevice;
using nuvaro::platform::camera::DetectedHand;
using nuvaro::platform::camera::HandPoseDetector;

QString q(const char* text) { return QString::fromUtf8(text); }

// A pointing right hand in MediaPipe's landmarks (unmirrored, y down), the
// index tip at (x, y).
DetectedHand pointingAt(double x, double y)
{
    DetectedHand hand;
    hand.score = 0.9F;
    hand.landmarks = {
        {0.50, 0.80},                                             // wrist
        {0.42, 0.74}, {0.37, 0.68}, {0.36, 0.62}, {0.38, 0.58}, // thumb, folded in
        {0.44, 0.55}, {0.43, 0.45}, {0.43, 0.39}, {x, y},       // index
        {0.50, 0.54}, {0.50, 0.50}, {0.50, 0.56}, {0.50, 0.60}, // middle, folded
        {0.56, 0.55}, {0.57, 0.52}, {0.57, 0.57}, {0.57, 0.60}, // ring, folded
        {0.61, 0.58}, {0.63, 0.56}, {0.63, 0.60}, {0.62, 0.62}, // little, folded
    };
    return hand;
}

// The camera answer this machine can't give: it has no /dev/video*.
class CameraPermission final : public nuvaro::platform::PermissionBroker {
public:
    bool granted = true;
    nuvaro::platform::ProbeAnswer camera() const override
    {
        return granted ? nuvaro::platform::ProbeAnswer{true, {}}
                       : nuvaro::platform::ProbeAnswer{false, q("The camera can't be read.")};
    }
};

using Detectors = nuvaro::hands::testing::NotingDetectors;

const CameraDevice kCamera{q("synthetic:front"), q("Test Camera")};
const CameraDevice kIntegrated{q("synthetic:integrated"), q("Integrated Camera: Integrated C")};

// A source that ends after half a second while it stays listed, as a camera
// whose reads fail does.
QString endingSource()
{
    return q("testsrc2=size=640x480:rate=30:duration=0.5,format=yuyv422,realtime");
}

class SpatialHandsTest : public ::testing::Test {
protected:
    SpatialHandsTest()
    {
        nuvaro::platform::Scheduler::setCurrent(&scheduler);
        tracker.screenFrame = [] { return QRectF(0, 0, 1000, 500); };
    }
    ~SpatialHandsTest() override
    {
        tracker.stop();
        feed.reset();
        nuvaro::platform::Scheduler::setCurrent(nullptr);
    }

    // Starts and lets the start finish; the completion's answer.
    std::optional<bool> startAndWait()
    {
        std::optional<bool> answer;
        tracker.start([&answer](bool running) { answer = running; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
        return answer;
    }
    QStringList handLog() const
    {
        QStringList lines;
        for (const QString& line : log.messages(q("app"))) {
            if (line.startsWith(u"spatial-hands: "))
                lines.append(line.mid(15));
        }
        return lines;
    }
    bool waitForLog(const char* line)
    {
        return QTest::qWaitFor([&] { return handLog().contains(q(line)); }, 5000);
    }

    nuvaro::test::LogCapture log;
    nuvaro::platform::ManualScheduler scheduler;
    CameraBroker broker;
    CameraPermission permissions;
    Detectors detectors;
    std::unique_ptr<HandPoseFeed> feed = std::make_unique<HandPoseFeed>(
        broker, [this] { return detectors.make(); }, nuvaro::platform::media::HostClock::current());
    std::vector<SpatialHandEvent> events;
    SpatialHands tracker{{*feed, broker, permissions}, [this](const SpatialHandEvent& e) { events.push_back(e); }};
};

} // namespace

TEST(SpatialHandsCamera, ABuiltInCameraComesFirst)
{
    const CameraDevice usb{q("usb"), q("HD Webcam C270")};
    const CameraDevice builtIn{q("b"), q("Apple built-in camera")};
    EXPECT_EQ(SpatialHands::chooseCamera({}), std::nullopt);
    EXPECT_EQ(SpatialHands::chooseCamera({usb}), usb);
    EXPECT_EQ(SpatialHands::chooseCamera({usb, kIntegrated}), kIntegrated);
    EXPECT_EQ(SpatialHands::chooseCamera({usb, builtIn}), builtIn);
}

TEST_F(SpatialHandsTest, StartsOnceAndStops)
{
    broker.registerSyntheticDevice(kCamera, CameraBroker::testPattern());
    broker.registerSyntheticDevice(kIntegrated, CameraBroker::testPattern());

    // Two starts: one session, both completions get its answer.
    std::vector<bool> answers;
    tracker.start([&](bool running) { answers.push_back(running); });
    tracker.start([&](bool running) { answers.push_back(running); });
    EXPECT_EQ(tracker.state(), SpatialHands::State::starting);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.size() == 2; }, 5000));
    EXPECT_EQ(answers, (std::vector<bool>{true, true}));
    EXPECT_EQ(broker.openCount(kIntegrated.id), 1);
    EXPECT_EQ(broker.openCount(kCamera.id), 0);
    EXPECT_EQ(handLog(), QStringList{q("started (Integrated Camera: Integrated C)")});

    // A start while running answers at once and restarts nothing.
    bool again = false;
    tracker.start([&](bool running) { again = running; });
    EXPECT_TRUE(again);
    EXPECT_EQ(broker.openCount(kIntegrated.id), 1);

    tracker.stop();
    EXPECT_FALSE(tracker.isRunning());
    EXPECT_FALSE(broker.isOpen(kIntegrated.id));
    EXPECT_EQ(handLog().last(), q("stopped"));

    // A stop while idle logs nothing.
    const qsizetype lines = handLog().size();
    tracker.stop();
    EXPECT_EQ(handLog().size(), lines);

    // A stop before the camera's answer: false at once, and the answer that
    // comes later is ignored.
    std::vector<bool> pending;
    tracker.start([&](bool running) { pending.push_back(running); });
    tracker.stop();
    EXPECT_EQ(pending, std::vector<bool>{false});
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(pending, std::vector<bool>{false});
    EXPECT_EQ(broker.openCount(kIntegrated.id), 1);
    EXPECT_EQ(tracker.state(), SpatialHands::State::idle);
}

TEST_F(SpatialHandsTest, DeniedAndNoCameraEachSaySo)
{
    EXPECT_EQ(startAndWait(), false);
    EXPECT_EQ(handLog(), QStringList{q("no camera available")});

    broker.registerSyntheticDevice(kCamera, CameraBroker::testPattern());
    permissions.granted = false;
    EXPECT_EQ(startAndWait(), false);
    EXPECT_EQ(handLog().last(), q("camera access denied or restricted"));
    EXPECT_EQ(broker.openCount(kCamera.id), 0);
    EXPECT_EQ(tracker.state(), SpatialHands::State::idle);
}

TEST_F(SpatialHandsTest, ACameraThatFailsIsRestartedOnceThenStopped)
{
    broker.registerSyntheticDevice(kCamera, endingSource());
    ASSERT_EQ(startAndWait(), true);
    ASSERT_TRUE(waitForLog("restarting camera session"));
    EXPECT_TRUE(handLog().filter(QRegularExpression(q("^session runtime error: .+"))).size() == 1) << handLog().join(u'|').toStdString();
    EXPECT_TRUE(tracker.isRunning());
    EXPECT_FALSE(handLog().contains(q("restart succeeded")));

    scheduler.advance(SpatialHands::restartDelay);
    EXPECT_EQ(handLog().last(), q("restart succeeded"));
    EXPECT_EQ(broker.openCount(kCamera.id), 2);

    ASSERT_TRUE(waitForLog("camera failed again, stopping"));
    EXPECT_EQ(handLog().last(), q("stopped"));
    EXPECT_FALSE(tracker.isRunning());
}

TEST_F(SpatialHandsTest, AnUnpluggedCameraStopsAndStartsWithANewChoice)
{
    broker.registerSyntheticDevice(kCamera, CameraBroker::testPattern());
    broker.registerSyntheticDevice(kIntegrated, CameraBroker::testPattern());
    ASSERT_EQ(startAndWait(), true);

    broker.unplugSyntheticDevice(kIntegrated.id);
    ASSERT_TRUE(waitForLog("started (Test Camera)"));
    EXPECT_EQ(handLog(), (QStringList{q("started (Integrated Camera: Integrated C)"), q("camera disconnected"),
                                      q("stopped"), q("started (Test Camera)")}));
    EXPECT_TRUE(tracker.isRunning());
    EXPECT_TRUE(broker.isOpen(kCamera.id));
}

TEST_F(SpatialHandsTest, AWideCameraGivesFramesAtItsAspect)
{
    broker.registerSyntheticDevice(kCamera, q("testsrc2=size=1920x1080:rate=30,format=yuyv422,realtime"));
    ASSERT_EQ(startAndWait(), true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tracker.lastFrameSize().isValid(); }, 5000));
    EXPECT_EQ(tracker.lastFrameSize(), QSize(640, 360));
}

TEST_F(SpatialHandsTest, SharesTheFeedWithHandControl)
{
    broker.registerSyntheticDevice(kCamera, CameraBroker::testPattern());
    // Hand Control's consumer, as its pipeline starts it: not every frame.
    std::vector<double> handControl;
    std::unique_ptr<HandPoseFeed::Consumer> other = std::move(
        feed->start(false, [&](const HandPoseFrame& frame) { handControl.push_back(frame.time); }, {}).value());

    // Alone and without a hand for long, it gets about every third frame.
    const auto analysedShare = [&] {
        const unsigned long long before = feed->framesTaken();
        detectors.takeSeen();
        std::vector<double> seen;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                const auto more = detectors.takeSeen();
                seen.insert(seen.end(), more.begin(), more.end());
                return seen.size() >= 6;
            },
            10000));
        feed->queue().sync([] {});
        const auto more = detectors.takeSeen();
        seen.insert(seen.end(), more.begin(), more.end());
        EXPECT_EQ(std::set<double>(seen.begin(), seen.end()).size(), seen.size()); // each frame once
        return double(seen.size()) / double(feed->framesTaken() - before);
    };
    // The feed's rule counts no hand for its first 2 s from the clock's
    // start; the machine's clock is long past that.
    EXPECT_LT(analysedShare(), 0.6);

    // With Spatial Mode on, every frame is analysed, and each reaches both.
    tracker.setPointerEnabled(true);
    detectors.show([](double) { return std::vector<DetectedHand>{pointingAt(0.3, 0.4)}; });
    ASSERT_EQ(startAndWait(), true);
    EXPECT_EQ(handLog().last(), q("started (Test Camera)"));
    EXPECT_GT(analysedShare(), 0.8);
    handControl.clear();
    events.clear();
    std::vector<double> spatialFrames;
    tracker.setPointerEnabled(true);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (!events.empty() && (spatialFrames.empty() || spatialFrames.back() != tracker.lastFrameTime()))
                spatialFrames.push_back(tracker.lastFrameTime());
            return spatialFrames.size() >= 4;
        },
        5000));
    // Each frame Spatial Mode analysed reached Hand Control too, from the
    // same detection.
    const std::set<double> both(handControl.begin(), handControl.end());
    for (std::size_t i = 1; i < spatialFrames.size(); ++i)
        EXPECT_TRUE(both.count(spatialFrames[i])) << i;

    // The hand at the image's left and high up is the user's right: the
    // pointer is right of the middle and in the upper half (y up).
    const auto* pointer = std::get_if<hand::Pointer>(&events.back());
    ASSERT_TRUE(pointer);
    EXPECT_GT(pointer->position.x(), 500);
    EXPECT_GT(pointer->position.y(), 250);
    EXPECT_FALSE(pointer->pinching);

    // Stopping Spatial Mode leaves the camera to Hand Control.
    tracker.stop();
    EXPECT_TRUE(broker.isOpen(kCamera.id));
    handControl.clear();
    EXPECT_TRUE(QTest::qWaitFor([&] { return handControl.size() >= 2; }, 5000));
}
