/*
 * Checks the dashed outline around an area being recorded: where its window lies, when its dashes
 * move, and that screen grabs leave it out. The fixture installs a manual scheduler, so the march
 * follows the time a test advances, and uses the screen registry to turn top-left rectangles into
 * the bottom-left areas the frame takes. The capture tests count orange pixels in a grabbed
 * picture, first with exclusion off to prove that the outline can be seen, then with it on. The
 * last test does this on a display with a compositor, where the window is translucent instead of
 * masked.
 */
#include "overlays/AreaRecordingFrame.h"
#include "overlays/HUDPanel.h"

#include "platform/ManualScheduler.h"
#include "platform/capture/ScreenGrabber.h"
#include "platform/capture/ScreenRegistry.h"
#include "platform/desktop/ReduceMotion.h"
#include "platform/overlay/Compositing.h"

#include "OverlayTestSupport.h"
#include "support/MotionAlwaysOn.h"
#include "support/PrivateDisplay.h"
#include "support/TestEnvironment.h"
#include "support/display/ColouredWindow.h"
#include "support/display/XProbe.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <future>

using namespace std::chrono_literals;
using nuvaro::overlays::AreaRecordingFrame;
using nuvaro::platform::ManualScheduler;
using nuvaro::platform::ReduceMotion;
using nuvaro::platform::Scheduler;
using nuvaro::platform::capture::GrabTarget;
using nuvaro::platform::capture::ScreenGrabber;
using nuvaro::platform::capture::ScreenRegistry;
using nuvaro::platform::media::VideoFrame;
using nuvaro::test::motionAlwaysOn;
using nuvaro::test::waitFor;

namespace {

// The string repeats the suite name of the last test in this file, so the two must be renamed
// together.
const nuvaro::test::DisplayForSuite kPicom("AreaRecordingFrameUnderPicom",
                                           {.compositor = nuvaro::test::picomCompositor()});

class FrameTest : public ::testing::Test {
protected:
    // Installed before the test body runs, so the frames built there find this scheduler.
    void SetUp() override { Scheduler::setCurrent(&scheduler); }
    // The frames are locals of the test body and are gone by now. Clearing the pointer keeps it
    // from outliving the scheduler, which is a member.
    void TearDown() override { Scheduler::setCurrent(nullptr); }

    // The area in bottom-left space of a top-left rectangle.
    QRectF areaOf(const QRect& topLeft) { return registry.geometry().toBottomLeft(QRectF(topLeft)); }

    ManualScheduler scheduler;
    ScreenRegistry registry;
};

// Pixels of the outline's orange (give or take the edge's blending).
int orangePixels(const VideoFrame& frame)
{
    int count = 0;
    for (int y = 0; y < frame.height(); ++y) {
        // Rows are fetched one by one because a row may be longer in memory than its visible
        // pixels.
        const std::uint8_t* row = frame.row(y);
        for (int x = 0; x < frame.width(); ++x) {
            const std::uint8_t* p = row + x * 4;
            // The bytes are in blue, green, red order. A pixel of red 255, green 120, blue 40
            // counts; the white backdrop fails on green and blue, and the dark green one on red.
            count += (p[2] > 200 && p[1] > 70 && p[1] < 150 && p[0] < 80) ? 1 : 0;
        }
    }
    return count;
}

VideoFrame grab(const GrabTarget& target)
{
    // Off this thread, which keeps painting our windows meanwhile.
    auto pending = std::async(std::launch::async, [&] { return ScreenGrabber::grabOnce(target); });
    // This loop needs std::launch::async above: a deferred task would never report ready. Each
    // turn handles events for up to 10 ms, so our windows go on painting during the grab.
    while (pending.wait_for(0ms) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    auto result = pending.get();
    EXPECT_TRUE(result.ok());
    // A failed grab has already been recorded as a test failure; callers then get an empty frame.
    return result.ok() ? result.value() : VideoFrame();
}

void saveScreen(const VideoFrame& frame, const QRect& around, const QString& name)
{
    if (const QByteArray folder = qgetenv("NUVARO_OVERLAYS_PNG_DIR"); !folder.isEmpty()) {
        // This image borrows the frame's memory without copying it, so the frame must stay alive
        // until copy() has taken the part to save.
        const QImage shot(frame.row(0), frame.width(), frame.height(), frame.stride(), QImage::Format_RGB32);
        shot.copy(around.adjusted(-30, -30, 30, 30)).save(QString::fromLocal8Bit(folder) + u'/' + name + QStringLiteral(".png"));
    }
}

} // namespace

TEST_F(FrameTest, ItsWindowIsTheAreaGrownByFourAndNotClamped)
{
    struct Case {
        QRect area; // top-left space
        QRect window;
    };
    // Four pixels are added on each side, so x 300 becomes 296 and width 640 becomes 648. The
    // corner cases must run off the screen: the last window ends at 1716 + 208 = 1924 on a display
    // 1920 wide.
    const Case cases[] = {
        {{300, 200, 640, 360}, {296, 196, 648, 368}},
        // Flush with the screen's top-left and bottom-right corners.
        {{0, 0, 200, 100}, {-4, -4, 208, 108}},
        {{1720, 980, 200, 100}, {1716, 976, 208, 108}},
    };
    for (const Case& c : cases) {
        AreaRecordingFrame frame(areaOf(c.area), registry.geometry(), &motionAlwaysOn());
        // The same area given with a negative size.
        const QRectF flipped = areaOf(c.area);
        const AreaRecordingFrame mirrored(QRectF(flipped.bottomRight(), flipped.topLeft()), registry.geometry(),
                                          &motionAlwaysOn());
        // The mirrored frame is never shown, so its geometry must already be right after
        // construction.
        EXPECT_EQ(mirrored.panel()->geometry(), c.window);
        frame.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.panel()));
        // Checked again once exposed, since a window can be moved or clamped when it is mapped.
        EXPECT_EQ(frame.panel()->geometry(), c.window);
        EXPECT_EQ(frame.windowNumber(), frame.panel()->windowNumber());
        EXPECT_TRUE(frame.panel()->ignoresMouseEvents());
        EXPECT_EQ(frame.panel()->level(), 1000);
        // Closing only hides the panel: the same object can be asked about and shown again.
        frame.close();
        EXPECT_FALSE(frame.panel()->isVisible());
        frame.show();
        EXPECT_TRUE(frame.panel()->isVisible());
    }
    // An area that is not finite counts as empty, which leaves just the margins: 4 + 4 = 8 each
    // way.
    const AreaRecordingFrame nowhere(QRectF(std::nan(""), 0, INFINITY, 10), registry.geometry(), &motionAlwaysOn());
    EXPECT_EQ(nowhere.panel()->size(), QSize(8, 8));
}

TEST_F(FrameTest, TheDashesMarchUnlessTheDesktopAsksForLessMotion)
{
    AreaRecordingFrame marching(areaOf({100, 100, 300, 200}), registry.geometry(), &motionAlwaysOn());
    marching.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(marching.panel()));
    EXPECT_TRUE(marching.isMarching());
    scheduler.advance(400ms);
    // A full cycle of the dashes is 13 long and takes 800 ms, so 400 ms gives 6.5 and the next 400
    // ms wraps to 0. The tolerance of 0.3 is about 18 ms of marching.
    EXPECT_NEAR(marching.dashPhase(), 6.5, 0.3);
    const QImage halfway = marching.panel()->grab().toImage();
    scheduler.advance(400ms);
    EXPECT_NEAR(marching.dashPhase(), 0.0, 0.3);
    EXPECT_NE(marching.panel()->grab().toImage(), halfway);
    // A closed outline stands still until shown again.
    marching.close();
    EXPECT_FALSE(marching.isMarching());
    marching.show();
    EXPECT_TRUE(marching.isMarching());
    // Without a compositor the window's mask is the dashes themselves.
    EXPECT_TRUE(marching.panel()->mask().contains(QPoint(5, 2)));
    // The scheduler has not advanced since the outline was shown again, so the dashes stand at a
    // known place: x 5 is in a dash and x 12 in a gap. The third point lies well inside the area.
    EXPECT_FALSE(marching.panel()->mask().contains(QPoint(12, 2)));
    EXPECT_FALSE(marching.panel()->mask().contains(QPoint(150, 100)));
    nuvaro::test::renderOverlay(marching.panel(), QStringLiteral("area-frame"));

    ASSERT_TRUE(nuvaro::test::setDesktopAnimations(false));
    // Created after animations were switched off, so it is expected to be on from the start.
    ReduceMotion desktop;
    if (!desktop.isBacked())
        GTEST_SKIP() << "the GNOME desktop schemas are not installed";
    ASSERT_TRUE(desktop.isOn());
    AreaRecordingFrame still(areaOf({100, 400, 300, 200}), registry.geometry(), &desktop);
    still.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(still.panel()));
    EXPECT_FALSE(still.isMarching());
    const QImage before = still.panel()->grab().toImage();
    // Time passes as it did for the marching frame, but neither the phase nor a single pixel may
    // change.
    scheduler.advance(400ms);
    EXPECT_EQ(still.dashPhase(), 0.0);
    EXPECT_EQ(still.panel()->grab().toImage(), before);

    // Turning animations back on starts the march.
    QSignalSpy changed(&desktop, &ReduceMotion::changed);
    ASSERT_TRUE(nuvaro::test::setDesktopAnimations(true));
    // The setting arrives from the desktop in real time, so this waits on the event loop and not
    // on the manual scheduler. The frame follows the signal without being shown again.
    ASSERT_TRUE(changed.wait(10000));
    EXPECT_TRUE(still.isMarching());
}

TEST_F(FrameTest, RecordingsOfTheAreaOrTheDisplayShowNoTraceOfIt)
{
    const QRect monitor(0, 0, 1920, 1080);
    const QRect area(400, 300, 500, 300);
    // The backdrop reaches well past the area on all sides, so the pixels in and around the
    // outline have a known colour that does not count as orange.
    auto backdrop = nuvaro::test::colouredWindow(Qt::darkGreen, {200, 150, 900, 600});
    AreaRecordingFrame frame(areaOf(area), registry.geometry(), &motionAlwaysOn());
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.panel()));
    QTest::qWait(150);

    // Seen while not excluded, so the checks below can see it at all.
    frame.panel()->setExcludedFromCapture(false);
    const VideoFrame visible = grab(GrabTarget::ofMonitor(monitor));
    ASSERT_TRUE(visible.isValid());
    EXPECT_GT(orangePixels(visible), 1000);
    saveScreen(visible, area, QStringLiteral("area-frame-screen"));

    frame.panel()->setExcludedFromCapture(true);
    EXPECT_EQ(orangePixels(grab(GrabTarget::ofMonitor(monitor))), 0);
    // The display and the area are separate kinds of grab target, so exclusion is checked for
    // both.
    EXPECT_EQ(orangePixels(grab(GrabTarget::ofArea(monitor, area))), 0);
    // The area's own pixels are the backdrop's, up to its edges.
    const VideoFrame inside = grab(GrabTarget::ofArea(monitor, area));
    // The first pixel is the area's own top-left corner, where the outline would show first if it
    // reached inwards.
    const std::uint8_t* corner = inside.row(0);
    EXPECT_EQ(QColor(corner[2], corner[1], corner[0]), QColor(Qt::darkGreen));
}

// A plain TEST, since the suite name selects the display. The fixture's manual scheduler is
// therefore not installed here.
TEST(AreaRecordingFrameUnderPicom, IsTranslucentWithoutAMaskAndStaysOutOfCaptures)
{
    ScreenRegistry registry;
    ASSERT_TRUE(waitFor([] {
        // picom starts with the display; give it a moment to own its selection.
        return nuvaro::platform::compositingManagerRunning();
    }));
    AreaRecordingFrame frame(registry.geometry().toBottomLeft(QRectF(400, 300, 500, 300)), registry.geometry(),
                             &motionAlwaysOn());
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.panel()));
    EXPECT_TRUE(frame.panel()->isComposited());
    // With a compositor the gaps are see-through by alpha. Without one, as in the march test, the
    // window is cut to the shape of the dashes.
    EXPECT_TRUE(frame.panel()->mask().isEmpty());
    auto backdrop = nuvaro::test::colouredWindow(Qt::white, {300, 200, 700, 500});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(backdrop.get()));
    // The compositor draws in its own process, so being exposed does not yet mean being on the
    // screen.
    QTest::qWait(300);
    const QRect monitor(0, 0, 1920, 1080);
    frame.panel()->setExcludedFromCapture(false);
    const VideoFrame visible = grab(GrabTarget::ofMonitor(monitor));
    EXPECT_GT(orangePixels(visible), 1000);
    saveScreen(visible, QRect(400, 300, 500, 300), QStringLiteral("area-frame-picom"));
    frame.panel()->setExcludedFromCapture(true);
    EXPECT_EQ(orangePixels(grab(GrabTarget::ofMonitor(monitor))), 0);
}
