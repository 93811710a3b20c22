/*
 * Opens ScreenOverlays on an X display and compares their own state and signals with what XProbe
 * and a second client, OtherClient, observe from outside. Showing windows, moving focus and
 * grabbing backdrops take effect some time after the call, so the tests wait for a condition
 * before they assert on it. Without a compositor a view paints a dimmed grab of the screen; under
 * picom it keeps no backdrop. The last test is pure geometry and opens nothing.
 */
#include "overlays/HUDPanel.h"
#include "overlays/ScreenOverlays.h"

#include "platform/capture/CaptureExclusion.h"
#include "platform/capture/ScreenRegistry.h"
#include "platform/overlay/Compositing.h"

#include "OtherClient.h"
#include "OverlayTestSupport.h"
#include "support/PrivateDisplay.h"
#include "support/display/ColouredWindow.h"
#include "support/display/XProbe.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

using nuvaro::overlays::DimmedScreenView;
using nuvaro::overlays::ScreenOverlays;
using nuvaro::platform::capture::CaptureExclusion;
using nuvaro::platform::capture::ScreenInfo;
using nuvaro::platform::capture::ScreenRegistry;
using nuvaro::test::colouredWindow;
using nuvaro::test::OtherClient;
using nuvaro::test::waitFor;
using nuvaro::test::XProbe;

namespace {

// The string is the suite name used by the picom TEST below, so the two must be renamed together.
const nuvaro::test::DisplayForSuite kPicom("ScreenOverlaysUnderPicom", {.compositor = nuvaro::test::picomCompositor()});

// Builds the view factory handed to open(). It ignores the screen and size, and the 0.5 is the
// dimming that turns green 200 into about 100 in the grab test.
ScreenOverlays::ViewFactory dimmedViews()
{
    return [](const ScreenInfo&, const QSize&, QWidget* parent) { return new DimmedScreenView(0.5, parent); };
}

} // namespace

TEST(ScreenOverlays, CoverTheScreenHoldTheKeyboardAndLetGoOnClose)
{
    auto client = colouredWindow(Qt::red, QRect(200, 200, 400, 300));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(client.get()));
    ScreenRegistry registry;
    ScreenOverlays overlays;
    XProbe probe;
    OtherClient other;
    QSignalSpy taken(&overlays, &ScreenOverlays::focusTaken);

    overlays.open(registry.screens(), registry.geometry(), QPoint(10, 10), dimmedViews());
    ASSERT_EQ(overlays.overlays().size(), 1u);
    // Kept in a local because the checks after close() still need the number.
    const std::uint32_t id = overlays.windowNumbers().front();
    ASSERT_TRUE(waitFor([&] { return probe.isViewable(id); }));
    EXPECT_EQ(overlays.overlays().front().panel->geometry(), QRect(0, 0, 1920, 1080));
    EXPECT_GT(probe.stackIndex(id), probe.stackIndex(static_cast<xcb_window_t>(client->winId())));
    EXPECT_TRUE(CaptureExclusion::shared().contains(id));
    EXPECT_TRUE(overlays.holdsKeyboard());
    EXPECT_FALSE(other.canGrabKeyboard());
    EXPECT_TRUE(waitFor([&] { return probe.inputFocus() == id; }));
    // A signal that must not come can't be waited for, so this leaves 100 ms for late focus events
    // before the count is read.
    QTest::qWait(100);
    EXPECT_EQ(taken.count(), 0) << "our own grab and focus are not another client's";

    overlays.close();
    QTest::qWait(50);
    EXPECT_FALSE(probe.isViewable(id));
    EXPECT_FALSE(CaptureExclusion::shared().contains(id));
    EXPECT_TRUE(other.canGrabKeyboard());
}

TEST(ScreenOverlays, ReportFocusTakenAndDesktopSwitches)
{
    ScreenRegistry registry;
    ScreenOverlays overlays;
    XProbe probe;
    OtherClient other;
    QSignalSpy taken(&overlays, &ScreenOverlays::focusTaken);
    QSignalSpy switched(&overlays, &ScreenOverlays::desktopSwitched);
    overlays.open(registry.screens(), registry.geometry(), QPoint(10, 10), dimmedViews());
    const std::uint32_t id = overlays.windowNumbers().front();
    ASSERT_TRUE(waitFor([&] { return probe.inputFocus() == id; }));

    other.switchDesktop(1);
    EXPECT_TRUE(waitFor([&] { return switched.count() > 0; }));
    EXPECT_TRUE(waitFor([&] { return probe.inputFocus() == id; })) << "taken back from the window manager";
    EXPECT_EQ(taken.count(), 0);
    // A desktop switch moves the focus too, but the overlay wins it back silently. Focus taken by
    // another client must be reported instead.
    other.takeFocus();
    EXPECT_TRUE(waitFor([&] { return taken.count() > 0; }));
}

TEST(ScreenOverlays, WithoutACompositorTheyDimAGrabOfTheScreenBeneath)
{
    auto client = colouredWindow(QColor(0, 200, 0), QRect(300, 300, 400, 300));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(client.get()));
    // Gives the green window time to be painted before open() grabs the screen.
    QTest::qWait(200);
    ScreenRegistry registry;
    ScreenOverlays overlays;
    QSignalSpy refreshed(&overlays, &ScreenOverlays::backdropsRefreshed);
    overlays.open(registry.screens(), registry.geometry(), QPoint(10, 10), dimmedViews());
    ASSERT_FALSE(overlays.isComposited());
    // The backdrop arrives after open() returns, so it may be read only once this signal has
    // fired.
    ASSERT_TRUE(waitFor([&] { return refreshed.count() > 0; }));
    DimmedScreenView* view = overlays.overlays().front().view;
    ASSERT_FALSE(view->backdrop().isNull());
    // The grab shows the window under the overlay, not the overlay.
    EXPECT_EQ(view->backdrop().pixelColor(500, 450), QColor(0, 200, 0));

    // A hole shows it undimmed; elsewhere it is dimmed by half.
    view->setHole(QRectF(400, 400, 200, 100));
    // The window covers x 300 to 700 and y 300 to 600. (500, 450) is inside the hole and stays
    // 200; (320, 320) is on the window but outside the hole, so it becomes 200 × 0.5 = 100, give
    // or take rounding.
    const QImage painted = view->grab().toImage();
    EXPECT_EQ(painted.pixelColor(500, 450).green(), 200);
    EXPECT_NEAR(painted.pixelColor(320, 320).green(), 100, 2);
    nuvaro::test::renderOverlay(view, QStringLiteral("screen-overlay-no-compositor"));

    overlays.refresh();
    EXPECT_TRUE(waitFor([&] { return refreshed.count() > 1; }));
}

TEST(ScreenOverlaysUnderPicom, DimTheLiveScreenWithoutABackdrop)
{
    // The compositor must be running before open(), or the overlays would take the backdrop path
    // tested above.
    ASSERT_TRUE(waitFor([] { return nuvaro::platform::compositingManagerRunning(); }));
    ScreenRegistry registry;
    ScreenOverlays overlays;
    QSignalSpy refreshed(&overlays, &ScreenOverlays::backdropsRefreshed);
    overlays.open(registry.screens(), registry.geometry(), QPoint(10, 10), dimmedViews());
    ASSERT_TRUE(overlays.isComposited());
    overlays.refresh();
    QTest::qWait(300);
    EXPECT_EQ(refreshed.count(), 0);
    EXPECT_TRUE(overlays.overlays().front().view->backdrop().isNull());
}

TEST(ScreenOverlays, DimPathLeavesTheHoleOpen)
{
    const QRectF bounds(0, 0, 400, 300);
    const QPainterPath withHole = DimmedScreenView::dimPath(bounds, QRectF(100, 100, 100, 50));
    EXPECT_FALSE(withHole.contains(QPointF(150, 125)));
    EXPECT_TRUE(withHole.contains(QPointF(50, 50)));
    // Corners of radius min(12, half the side): a 10-wide hole is a pill.
    EXPECT_TRUE(DimmedScreenView::dimPath(bounds, QRectF(100, 100, 10, 100)).contains(QPointF(100.5, 100.5)));
    // A null hole is a zero-size rectangle at the centre: all dimmed.
    EXPECT_EQ(DimmedScreenView::effectiveHole(bounds, QRectF()), QRectF(200, 150, 0, 0));
    EXPECT_TRUE(DimmedScreenView::dimPath(bounds, QRectF()).contains(QPointF(200, 150)));
}
