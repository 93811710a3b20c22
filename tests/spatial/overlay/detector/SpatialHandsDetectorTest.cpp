// One run of Spatial Mode's hand tracking on the product's detector (the
// MediaPipe page) through the shared feed, with the broker's synthetic
// cameras: a blank one, then one showing the drawn hand.
#include "spatial/overlay/SpatialHands.h"

#include "platform/camera/CameraBroker.h"
#include "platform/desktop/PermissionBroker.h"
#include "platform/handpose/MediaPipeHandDetector.h"
#include "platform/media/HostClock.h"
#include "support/DrawnHand.h"

#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using nuvaro::hands::HandPoseFeed;
using nuvaro::platform::camera::CameraBroker;
using nuvaro::platform::handpose::MediaPipeHandDetector;
using namespace nuvaro::spatial;

// Before the application object exists, as the application's main() does;
// the software GL's complaints about MediaPipe's shaders stay out of the
// test's output.
const bool prepared = [] {
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", qgetenv("QTWEBENGINE_CHROMIUM_FLAGS") + " --log-level=3");
    MediaPipeHandDetector::prepareProcess();
    return true;
}();

// This machine has no /dev/video*: the synthetic cameras stand in.
class CameraPermission final : public nuvaro::platform::PermissionBroker {
public:
    nuvaro::platform::ProbeAnswer camera() const override { return {true, {}}; }
};

// The first frame builds the page's shaders, which takes a while in
// software GL.
constexpr int kFirstFramesMs = MediaPipeHandDetector::kStartTimeoutMs + 60000;

} // namespace

TEST(SpatialHandsDetector, BlankFramesGiveNothingAndTheDrawnHandMovesThePointer)
{
    (void)prepared;
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("hand.png"));
    ASSERT_TRUE(nuvaro::test::drawnHandImage().save(picture));

    CameraBroker broker;
    broker.registerSyntheticDevice({QStringLiteral("blank"), QStringLiteral("Blank Camera")},
                                   QStringLiteral("color=c=0x606874:size=640x480:rate=30,format=yuyv422,realtime"));
    CameraPermission permissions;
    // One page for the whole test: the feed keeps its detector a minute
    // after the last consumer.
    HandPoseFeed feed(broker, [] { return std::make_unique<MediaPipeHandDetector>(); },
                      nuvaro::platform::media::HostClock::current());
    std::vector<SpatialHandEvent> events;
    SpatialHands tracker({feed, broker, permissions}, [&](const SpatialHandEvent& e) { events.push_back(e); });
    tracker.screenFrame = [] { return QRectF(0, 0, 1920, 1080); };
    tracker.setPointerEnabled(true);

    const auto start = [&] {
        std::optional<bool> running;
        tracker.start([&](bool ok) { running = ok; });
        return QTest::qWaitFor([&] { return running.has_value(); }, 10000) && *running;
    };

    ASSERT_TRUE(start());
    ASSERT_TRUE(QTest::qWaitFor([&] { return tracker.framesAnalysed() >= 5; }, kFirstFramesMs));
    EXPECT_EQ(tracker.framesWithHand(), 0u);
    EXPECT_TRUE(events.empty());
    tracker.stop();

    // The drawn open hand, still, a camera's pace: poses and pointer moves.
    broker.unplugSyntheticDevice(QStringLiteral("blank"));
    broker.registerSyntheticDevice(
        {QStringLiteral("hand"), QStringLiteral("Drawn Hand")},
        QStringLiteral("movie=%1,loop=loop=-1:size=1,settb=1/30,setpts=N,format=yuyv422,realtime").arg(picture));
    ASSERT_TRUE(start());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::count_if(events.begin(), events.end(), [](const SpatialHandEvent& e) {
                       return std::holds_alternative<hand::Pointer>(e);
                   }) >= 3;
        },
        kFirstFramesMs));
    EXPECT_GT(tracker.framesWithHand(), 0u);
    const auto* pointer = std::get_if<hand::Pointer>(&events.back());
    ASSERT_TRUE(pointer);
    EXPECT_TRUE(QRectF(0, 0, 1920, 1080).contains(pointer->position));
    tracker.stop();
}
