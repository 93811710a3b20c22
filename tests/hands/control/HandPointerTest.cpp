// Pointer and window control on real windows: clicks, presses on our own
// panels, moving, resizing, minimising and snapping other applications'
// windows and ours, scrolling, and letting go when the hand is lost.
#include "ControlRig.h"
#include "hands/HandWindows.h"
#include "overlays/HUDPanel.h"
#include "platform/capture/WindowList.h"
#include "support/PausedProcess.h"
#include "support/PrivateDisplay.h"
#include "support/TestXClient.h"
#include "hands/ClientWindows.h"

#include <QMouseEvent>
#include <QRegularExpression>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <optional>
#include <set>

namespace {

using namespace std::chrono_literals;
using nuvaro::hands::HandControl;
using nuvaro::hands::HandFling;
using nuvaro::hands::testing::Rig;
using nuvaro::platform::capture::WindowList;
using nuvaro::test::TestXClient;
using nuvaro::hands::testing::geometry;
using nuvaro::hands::testing::shownAt;
namespace gesture = nuvaro::hands::gesture;

// The size matters to the expected values below: the right quarter of 1440 × 900 starts at 1080
// and is 360 wide.
const nuvaro::test::DisplayForSuite pointerDisplay("HandPointer", {.size = QSize(1440, 900)});


// Records the mouse as one of our panels gets it.
class MouseLog final : public QWidget {
public:
    using QWidget::QWidget;
    // One entry for each event, as what happened and where, such as "press 650 450".
    QStringList lines;

protected:
    void mousePressEvent(QMouseEvent* e) override { note(QStringLiteral("press"), e); }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        // Moves with no button held are left out, so bringing the pointer to the panel adds no
        // line before the press.
        if (e->buttons() & Qt::LeftButton)
            note(QStringLiteral("dragged"), e);
    }
    void mouseReleaseEvent(QMouseEvent* e) override { note(QStringLiteral("release"), e); }

private:
    void note(const QString& what, QMouseEvent* e)
    {
        // Global and rounded to whole pixels, so a line can be compared directly with the screen
        // point given to perform.
        const QPoint p = e->globalPosition().toPoint();
        lines << QStringLiteral("%1 %2 %3").arg(what).arg(p.x()).arg(p.y());
    }
};

// A rig whose control is already on. A control that fails to turn on is reported here, and not
// just as a puzzling failure further down in the test.
struct OnRig : Rig {
    OnRig()
    {
        control->enable();
        EXPECT_EQ(control->state(), HandControl::State::On);
    }
    // Lets the X server and the window manager catch up.
    static void settle() { QTest::qWait(100); }
};

TEST(HandPointer, AQuickPinchOverTheDesktopClicksAtThePinchUpPoint)
{
    OnRig rig;
    // A dock is no window to Hand Control: the pinch is over the desktop,
    // and the dock hears the click.
    TestXClient dock(geometry(0, 500, 1440, 400, {QStringLiteral("--type"), QStringLiteral("dock")}));
    ASSERT_NE(dock.window(), 0u);
    ASSERT_TRUE(shownAt(dock, QPointF(700, 700)));
    dock.takeLines();

    rig.control->perform(gesture::PinchDown{QPointF(700, 700), false}, 1.0);
    OnRig::settle();
    // Over the desktop the pinch going down sends no button event yet; press and release both
    // follow from the pinch going up.
    EXPECT_FALSE(dock.takeLines().join(' ').contains(QStringLiteral("button")));
    // The click belongs at (710, 705), where the pinch ends, and not at (700, 700), where it
    // began.
    rig.control->perform(gesture::PinchUp{QPointF(710, 705), false, true, std::nullopt}, 1.1);
    EXPECT_EQ(dock.waitForLine(QStringLiteral("button-press")), QStringLiteral("button-press 1 710 705"));
    EXPECT_TRUE(dock.waitForLine(QStringLiteral("button-release"), 300).isEmpty());
    // The release hangs on the rig's scheduler and not on real time: waiting 300 real milliseconds
    // brings nothing, nor does advancing to 29 ms, and the one millisecond more that makes 30 lets
    // the button go.
    rig.scheduler.advance(29ms);
    EXPECT_TRUE(dock.waitForLine(QStringLiteral("button-release"), 300).isEmpty());
    rig.scheduler.advance(1ms);
    EXPECT_EQ(dock.waitForLine(QStringLiteral("button-release")), QStringLiteral("button-release 1 710 705"));
    EXPECT_EQ(rig.control->hud().text(), QStringLiteral("Click"));
    EXPECT_FALSE(rig.control->hud().isPinched());
}

TEST(HandPointer, APinchOnOurPanelPressesDragsAndReleases)
{
    OnRig rig;
    // The panel covers 600 to 900 across and 400 to 600 down, and the log fills it, so the pinches
    // below land on the log.
    nuvaro::overlays::HUDPanel panel(QRect(600, 400, 300, 200), {.movable = false});
    auto* log = new MouseLog(&panel);
    log->setGeometry(0, 0, 300, 200);
    panel.orderFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));

    // Unlike over the desktop, the button goes down with the pinch itself: the first logged line
    // is a press at this very point.
    rig.control->perform(gesture::PinchDown{QPointF(650, 450), false}, 1.0);
    rig.control->perform(gesture::Drag{QPointF(700, 480)}, 1.1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return log->lines.contains(QStringLiteral("dragged 700 480")); }))
        << log->lines.join(", ").toStdString();
    rig.control->perform(gesture::PinchUp{QPointF(720, 490), true, false, std::nullopt}, 1.2);
    // Events come back through the X server after perform has returned. Three lines are the least
    // a full gesture gives: press, a drag and release. The number of drags in between isn't fixed,
    // so just the first and last lines are compared exactly.
    ASSERT_TRUE(QTest::qWaitFor([&] { return log->lines.size() >= 3 && log->lines.last().startsWith("release"); }));
    EXPECT_EQ(log->lines.first(), QStringLiteral("press 650 450"));
    EXPECT_EQ(log->lines.last(), QStringLiteral("release 720 490"));
    EXPECT_FALSE(rig.input.isButtonHeld());

    // Losing the hand lets go where the pointer is now.
    log->lines.clear();
    rig.control->perform(gesture::PinchDown{QPointF(650, 450), false}, 2.0);
    // Lost carries no point of its own. Moving the pointer apart from the gesture tells the two
    // candidates apart: the release must be at (800, 550), not at the pinch's (650, 450).
    rig.input.moveTo(QPointF(800, 550));
    rig.control->perform(gesture::Lost{}, 2.1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !log->lines.isEmpty() && log->lines.last().startsWith("release"); }));
    EXPECT_EQ(log->lines.last(), QStringLiteral("release 800 550"));
    EXPECT_FALSE(rig.control->hud().panel()->isOrderedFront());
}

TEST(HandPointer, DraggingAnotherApplicationsWindowMovesItAtMostSixtyTimesASecond)
{
    OnRig rig;
    TestXClient client(geometry(100, 100, 400, 300));
    ASSERT_NE(client.window(), 0u);
    ASSERT_TRUE(shownAt(client, QPointF(300, 250)));
    // Read back from the display and not taken from the geometry asked for, since the window
    // manager may have placed the window elsewhere.
    const QPointF start = *rig.control->windows().position(client.window());
    // Drops the lines from opening and placing the window, so that the positions counted at the
    // end come from the drag.
    client.takeLines();

    // Half a second of frames at 240 a second, one point to the right each.
    QPointF p(300, 250);
    double t = 5.0;
    rig.control->perform(gesture::PinchDown{p, false}, t);
    bool pointerFollowed = true;
    // 120 frames of 1/240 second make half a second, in which the point goes from x = 300 to x =
    // 420.
    for (int frame = 1; frame <= 120; ++frame) {
        t += 1.0 / 240;
        p += QPointF(1, 0);
        rig.control->perform(gesture::Drag{p}, t);
        // The limit on moves is for the window alone; the pointer has to be at the hand's point
        // after each frame.
        pointerFollowed = pointerFollowed && rig.input.pointerPosition() == p;
    }
    EXPECT_TRUE(pointerFollowed);
    EXPECT_EQ(rig.control->hud().text(), QStringLiteral("Move"));
    rig.control->perform(gesture::PinchUp{p, true, false, std::nullopt}, t);
    // The client is another process, so its window catches up later. At least 115 of the 120
    // points must have been covered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.control->windows().position(client.window())->x() >= start.x() + 115; }));

    // Each move the window took is one position.
    OnRig::settle();
    std::set<int> positions;
    static const QRegularExpression configure(QStringLiteral("^configure (-?\\d+) "));
    // A set, so a position reported twice counts once.
    for (const QString& line : client.takeLines()) {
        if (const auto m = configure.match(line); m.hasMatch())
            positions.insert(m.captured(1).toInt());
    }
    // The lower bound shows that the window follows during the drag and doesn't just jump at its
    // end.
    EXPECT_GE(positions.size(), 20u);
    // Sixty a second over half a second is 30 moves, with one more allowed for the move at the
    // edge of the interval.
    EXPECT_LE(positions.size(), 31u);
    EXPECT_EQ(rig.control->windows().position(client.window())->y(), start.y());
}

TEST(HandPointer, ResizingFromTheTopLeftQuarterKeepsTheBottomRightCorner)
{
    OnRig rig;
    TestXClient client(geometry(400, 300, 400, 300));
    ASSERT_NE(client.window(), 0u);
    ASSERT_TRUE(shownAt(client, QPointF(450, 350)));
    HandControl& c = *rig.control;
    // The corner is compared with the frame as it really is, not as it was asked for.
    const QRectF before(*c.windows().position(client.window()), *c.windows().size(client.window()));

    // The window's middle is near (600, 450), so this point is in its top-left quarter, and the
    // left and top edges are the ones that move.
    c.perform(gesture::PinchDown{QPointF(450, 350), true}, 1.0);
    c.perform(gesture::Drag{QPointF(400, 320)}, 1.1);
    EXPECT_EQ(c.hud().text(), QStringLiteral("Resize"));
    // Asks for the frame anew each time, so that it can be polled while the client is still taking
    // the new size.
    const auto grown = [&] {
        return QRectF(*c.windows().position(client.window()), *c.windows().size(client.window()));
    };
    // The hand went 50 to the left and 30 up, so the window gains 50 in width and 30 in height,
    // all of it on the left and top.
    ASSERT_TRUE(QTest::qWaitFor([&] { return grown().width() == before.width() + 50; }));
    EXPECT_EQ(grown().bottomRight(), before.bottomRight());
    EXPECT_EQ(grown().height(), before.height() + 30);

    // Far past the corner: the smallest size, the corner still in place.
    c.perform(gesture::Drag{QPointF(1000, 800)}, 1.2);
    // Measured from the start of the pinch, the hand is now 550 to the right and 450 down, more
    // than the window's 400 × 300. The size stops at 240 × 140 instead of going negative.
    ASSERT_TRUE(QTest::qWaitFor([&] { return grown().width() == 240; }));
    EXPECT_EQ(grown().height(), 140);
    EXPECT_EQ(grown().bottomRight(), before.bottomRight());
    // A fling ends a resize without minimising.
    c.perform(gesture::PinchUp{QPointF(1000, 800), true, false, HandFling::down}, 1.3);
    OnRig::settle();
    EXPECT_FALSE(WindowList::window(client.window())->hidden);
}

TEST(HandPointer, TheResizeRule)
{
    // With the left edge held, 300 to the right would leave a width of 100; it stops at 240, and
    // the right edge at 500 puts x at 260. With the top held, 500 down stops at 140, and the
    // bottom at 400 puts y at 260. Fractions round up: 410.4 becomes 411 and 300.2 becomes 301.
    const QRectF start(100, 100, 400, 300);
    const struct {
        double dx, dy;
        bool left, top;
        QRectF expected;
    } cases[] = {
        {50, 30, false, false, QRectF(100, 100, 450, 330)},
        {-50, -30, true, true, QRectF(50, 70, 450, 330)},
        {300, 0, true, false, QRectF(260, 100, 240, 300)},
        {0, 500, false, true, QRectF(100, 260, 400, 140)},
        {10.4, 0.2, false, false, QRectF(100, 100, 411, 301)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HandControl::resized(start, c.dx, c.dy, c.left, c.top), c.expected) << c.dx << "," << c.dy;
    // A window smaller than the least size grows to it at the first step.
    EXPECT_EQ(HandControl::resized(QRectF(0, 0, 100, 80), 0, 0, true, true), QRectF(-140, -60, 240, 140));
    // Our own windows' frames are in the bottom-left space: moving the hand
    // up grows the top edge.
    EXPECT_EQ(HandControl::ownResized(start, 0, 20, false, true), QRectF(100, 100, 400, 320));
    // With the bottom edge held, the same 20 upwards shrinks the window: its origin rises from 100
    // to 120 and the height drops from 300 to 280, which leaves the top edge at 400.
    EXPECT_EQ(HandControl::ownResized(start, 0, 20, false, false), QRectF(100, 120, 400, 280));
    // A quarter of 1442 is 360.5. The left edge rounds down to 1081 and the width up to 361, so
    // together they still end exactly at 1442.
    EXPECT_EQ(HandControl::rightQuarter(QRectF(0, 0, 1442, 876)), QRectF(1081, 0, 361, 876));
}

TEST(HandPointer, AFlingMinimisesOrSnapsTheWindow)
{
    OnRig rig;
    HandControl& c = *rig.control;
    const struct {
        const char* name;
        QStringList options;
        HandFling fling;
        QString feedback;
        // The window manager answers this late, as on a machine busy
        // elsewhere.
        std::chrono::milliseconds late{0};
    } cases[] = {
        {"down", {}, HandFling::down, QStringLiteral("Minimise")},
        {"right", {}, HandFling::right, QStringLiteral("Snap right · 25%")},
        {"right, fixed size", {QStringLiteral("--fixed")}, HandFling::right,
         QStringLiteral("Can't do that to this window")},
        {"down, answered late", {}, HandFling::down, QStringLiteral("Minimise"), 600ms},
        {"right, answered late", {}, HandFling::right, QStringLiteral("Snap right · 25%"), 600ms},
    };
    for (const auto& k : cases) {
        // A fresh client for each case, so that none starts with a window the case before has
        // minimised or snapped.
        TestXClient client(geometry(300, 200, 400, 300, k.options));
        ASSERT_NE(client.window(), 0u);
        ASSERT_TRUE(shownAt(client, QPointF(500, 350))) << k.name;
        c.perform(gesture::PinchDown{QPointF(500, 350), false}, 1.0);
        c.perform(gesture::Drag{QPointF(520, 380)}, 1.1);
        // Optional, because just the late cases pause the window manager; it is made after the
        // drag, so the pause covers the fling's own request.
        std::optional<nuvaro::test::PausedProcess> busy;
        if (k.late.count() > 0) {
            busy.emplace(nuvaro::test::PausedProcess::childNamed(QStringLiteral("openbox")), k.late);
            ASSERT_TRUE(busy->isPaused()) << k.name;
        }
        c.perform(gesture::PinchUp{QPointF(540, 420), true, false, k.fling}, 1.2);
        // Checked straight after perform returns, with no wait. Even with openbox paused for 600
        // ms, the control must report the real outcome, neither a refusal because the answer is
        // slow nor a success before it has happened.
        EXPECT_EQ(c.hud().text(), k.feedback) << k.name;
        if (k.fling == HandFling::down) {
            EXPECT_TRUE(WindowList::window(client.window())->hidden) << k.name;
        } else if (k.options.isEmpty()) {
            // The fixed-size window is left out here: for it, the refusal in the feedback is what
            // counts.
            EXPECT_EQ(c.windows().position(client.window()), QPointF(1080, 0)) << k.name;
            EXPECT_EQ(c.windows().size(client.window()), QSizeF(360, 900)) << k.name;
        }
    }
}

TEST(HandPointer, OurOwnWindowsMoveResizeAndSnapThroughQt)
{
    OnRig rig;
    HandControl& c = *rig.control;
    QWidget window;
    window.setGeometry(300, 200, 500, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Being exposed doesn't yet mean that the window is found under the point, and the pinch below
    // depends on that.
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.windows().topWindow(QPointF(500, 400), -1).has_value(); }));
    // Moves and snaps are measured on the outer frame, with the window manager's decoration, and
    // not on the widget's own geometry.
    const QRect frame = window.frameGeometry();

    c.perform(gesture::PinchDown{QPointF(500, 400), false}, 1.0);
    c.perform(gesture::Drag{QPointF(560, 430)}, 1.1);
    EXPECT_EQ(c.hud().text(), QStringLiteral("Move"));
    // From (500, 400) to (560, 430) is 60 across and 30 down.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.frameGeometry().topLeft() == frame.topLeft() + QPoint(60, 30); }));
    c.perform(gesture::PinchUp{QPointF(560, 430), true, false, HandFling::right}, 1.2);
    EXPECT_EQ(c.hud().text(), QStringLiteral("Snap right · 25%"));
    // The fling acts on release, after the drag has already moved the window, and the snap
    // replaces that position.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.frameGeometry() == QRect(1080, 0, 360, 900); }));

    // Grabbed in its bottom-right quarter: the top-left corner stays.
    const QRect snapped = window.frameGeometry();
    c.perform(gesture::PinchDown{QPointF(1400, 850), true}, 2.0);
    c.perform(gesture::Drag{QPointF(1300, 800)}, 2.1);
    EXPECT_EQ(c.hud().text(), QStringLiteral("Resize"));
    // The hand moved 100 left and 50 up, so 360 × 900 becomes 260 × 850, still above the least
    // size of 240 × 140.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.frameGeometry().width() == 260; }));
    EXPECT_EQ(window.frameGeometry().topLeft(), snapped.topLeft());
    EXPECT_EQ(window.frameGeometry().height(), 850);
    c.perform(gesture::PinchUp{QPointF(1300, 800), true, false, std::nullopt}, 2.2);
}

TEST(HandPointer, ScrollingRoundsAndReverses)
{
    OnRig rig;
    TestXClient client(geometry(100, 100, 600, 500));
    ASSERT_NE(client.window(), 0u);
    ASSERT_TRUE(shownAt(client, QPointF(300, 300)));
    // X delivers wheel clicks to the window under the pointer, so the pointer must be over the
    // client first.
    rig.input.moveTo(QPointF(300, 300));
    rig.control->perform(gesture::ScrollBegin{QPointF(300, 300)}, 1.0);
    EXPECT_EQ(rig.control->hud().text(), QStringLiteral("Scroll"));
    client.takeLines();

    // Below half a pixel is nothing; 39.5 rounds to a wheel click (40).
    rig.control->perform(gesture::Scroll{0.49}, 1.1);
    rig.control->perform(gesture::Scroll{-0.49}, 1.1);
    rig.control->perform(gesture::Scroll{39.5}, 1.2);
    // Button 4 is the wheel turned up. The second wait shows that 39.5 gave one click and that the
    // two small steps before it gave none.
    EXPECT_EQ(client.waitForLine(QStringLiteral("button-press")), QStringLiteral("button-press 4 300 300"));
    EXPECT_TRUE(client.waitForLine(QStringLiteral("button-press"), 300).isEmpty());

    rig.settings.setScrollReversed(true);
    // The setting counts at once, within the scroll already begun: the same positive direction now
    // gives button 5, the wheel turned down.
    rig.control->perform(gesture::Scroll{40}, 1.3);
    EXPECT_EQ(client.waitForLine(QStringLiteral("button-press")), QStringLiteral("button-press 5 300 300"));
}

} // namespace
