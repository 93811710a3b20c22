/*
 * Checks on a live X display that a LevelStack keeps windows ordered by level whatever raises or
 * shows them, that a ChildWindowGroup moves and hides children with their parent, and that a
 * running compositing manager is detected. The stacking tests hand window handles to a stack local
 * to the test, then poll stackIndex() through waitFor(), because the X server and window manager
 * restack asynchronously. A larger index means nearer the top.
 */
#include "platform/overlay/ChildWindowGroup.h"
#include "platform/overlay/Compositing.h"
#include "platform/overlay/LevelStack.h"

#include "support/PrivateDisplay.h"
#include "support/display/ColouredWindow.h"
#include "support/display/XProbe.h"

#include <QTest>

#include <algorithm>
#include <vector>
#include <QWidget>

#include <gtest/gtest.h>

using nuvaro::platform::ChildWindowGroup;
using nuvaro::platform::compositingManagerRunning;
using nuvaro::platform::LevelStack;
using nuvaro::platform::WindowLevel;
using nuvaro::test::colouredWindow;
using nuvaro::test::waitFor;
using nuvaro::test::XProbe;

namespace {

// The name matches the suite of the last test below, so the two have to be renamed together. The
// WindowRoles suite is not named here, and one of its tests expects no compositor.
const nuvaro::test::DisplayForSuite kPicom("WindowRolesUnderPicom",
                                           {.compositor = nuvaro::test::picomCompositor()});

// winId() creates the native window if the widget has none yet. X window ids fit in 32 bits, so
// narrowing Qt's pointer-sized WId loses nothing.
xcb_window_t idOf(QWidget* w)
{
    return static_cast<xcb_window_t>(w->winId());
}

} // namespace

TEST(WindowRoles, APanelStaysAboveAFullScreenClientThatIsRaised)
{
    LevelStack stack;
    // Asserted first, so that a stack that is not watching fails here and not as a timeout in the
    // loop below.
    ASSERT_TRUE(stack.isWatching());
    auto panel = colouredWindow(Qt::red, {100, 100, 200, 100}, true);
    stack.add(panel->windowHandle(), WindowLevel::Hud);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));

    // This window is not added to the stack: the panel has to return above a window the stack was
    // never given.
    auto full = colouredWindow(Qt::blue, {0, 0, 400, 300});
    full->showFullScreen();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(full.get()));
    XProbe x;
    // The second round checks that the stack reacts again after it has already restored the panel
    // once.
    for (int round = 0; round < 2; ++round) {
        // The window manager puts the activated full-screen window on top;
        // the stack puts the panel back above it.
        full->raise();
        full->activateWindow();
        EXPECT_TRUE(waitFor([&] { return x.stackIndex(idOf(panel.get())) > x.stackIndex(idOf(full.get())); }))
            << "round " << round;
    }
}

TEST(WindowRoles, HigherLevelsStayAboveLowerOnesWhateverTheOrderShown)
{
    LevelStack stack;
    auto overlay = colouredWindow(Qt::red, {100, 100, 200, 100}, true);
    stack.add(overlay->windowHandle(), WindowLevel::Overlay);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(overlay.get()));
    // Shown later, so mapped on top of the overlay.
    auto hud = colouredWindow(Qt::green, {150, 120, 200, 100}, true);
    stack.add(hud->windowHandle(), WindowLevel::Hud);
    auto later = colouredWindow(Qt::yellow, {170, 140, 200, 100}, true);
    stack.add(later->windowHandle(), WindowLevel::Hud);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(later.get()));
    XProbe x;
    // Both Hud windows were shown after the overlay yet must end below it. Between themselves they
    // share a level, and the one added later is expected on top.
    EXPECT_TRUE(waitFor([&] {
        const int o = x.stackIndex(idOf(overlay.get()));
        const int h = x.stackIndex(idOf(hud.get()));
        const int l = x.stackIndex(idOf(later.get()));
        return h < l && l < o;
    }));
    EXPECT_EQ(stack.level(overlay->windowHandle()), 1000);

    // Moving a window to another level restacks it.
    stack.add(hud->windowHandle(), 2000);
    // Adding a window that is already in the stack changes its level: 2000 is now greater than the
    // overlay's 1000.
    EXPECT_TRUE(waitFor([&] { return x.stackIndex(idOf(hud.get())) > x.stackIndex(idOf(overlay.get())); }));
    // A destroyed window leaves the stack.
    QWindow* gone = later->windowHandle();
    // The handle is read before the widget is destroyed, since it can't be asked for afterwards.
    // From here on it only serves to look up the level, and -1 means the window is not in the
    // stack.
    later.reset();
    EXPECT_EQ(stack.level(gone), -1);
}

TEST(WindowRoles, AWindowKeptAboveAnotherStaysDirectlyAboveIt)
{
    LevelStack stack;
    auto orb = colouredWindow(Qt::red, {100, 100, 64, 64}, true);
    stack.add(orb->windowHandle(), WindowLevel::AssistantFloat);
    // Made and shown after the orb, at its level: without keepAbove() it
    // would go higher.
    auto waves = colouredWindow(Qt::green, {50, 80, 200, 100}, true);
    stack.add(waves->windowHandle(), WindowLevel::AssistantFloat);
    stack.keepAbove(orb->windowHandle(), waves->windowHandle());
    auto bar = colouredWindow(Qt::yellow, {60, 150, 200, 40}, true);
    stack.add(bar->windowHandle(), WindowLevel::AssistantFloat);
    auto hud = colouredWindow(Qt::blue, {80, 60, 100, 100}, true);
    stack.add(hud->windowHandle(), WindowLevel::Hud);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(hud.get()));
    // Shown last, so mapped on top of everything.
    waves->hide();
    waves->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(waves.get()));
    XProbe x;
    // Lists the indices in the expected order from bottom to top: waves, orb, bar, hud.
    auto order = [&] {
        return std::vector<int>{x.stackIndex(idOf(waves.get())), x.stackIndex(idOf(orb.get())),
                                x.stackIndex(idOf(bar.get())), x.stackIndex(idOf(hud.get()))};
    };
    // In a sorted list the first index is the smallest, so testing it alone rules out a negative
    // index for all four: {-1, 3, 4, 5} is sorted but refused.
    auto ascending = [](const std::vector<int>& v) { return std::is_sorted(v.begin(), v.end()) && v[0] >= 0; };
    EXPECT_TRUE(waitFor([&] { return ascending(order()); }));

    // At a higher level the orb leaves its waves below (and the bar too).
    stack.add(orb->windowHandle(), WindowLevel::AssistantSpatialFront);
    // The pairing holds only while both windows share a level, so the orb may now rise past the
    // Hud window without taking the waves along.
    EXPECT_TRUE(waitFor([&] {
        return x.stackIndex(idOf(orb.get())) > x.stackIndex(idOf(hud.get()))
               && x.stackIndex(idOf(bar.get())) > x.stackIndex(idOf(waves.get()));
    }));
    // Back at the waves' level it is directly above them again; without its
    // base it goes back to its own place, below the bar.
    stack.add(orb->windowHandle(), WindowLevel::AssistantFloat);
    EXPECT_TRUE(waitFor([&] { return ascending(order()); }));
    // A null base ends the pairing. The orb then leaves the level and joins it again, this time
    // after the bar did, before it is paired anew.
    stack.keepAbove(orb->windowHandle(), nullptr);
    stack.add(orb->windowHandle(), WindowLevel::Hud);
    stack.add(orb->windowHandle(), WindowLevel::AssistantFloat);
    stack.keepAbove(orb->windowHandle(), waves->windowHandle());
    // Destroys the base while the pairing is in force. The orb must keep a place within its level:
    // above the bar, which joined before it, and still below the Hud window.
    waves.reset();
    EXPECT_TRUE(waitFor([&] {
        return x.stackIndex(idOf(orb.get())) > x.stackIndex(idOf(bar.get()))
               && x.stackIndex(idOf(orb.get())) < x.stackIndex(idOf(hud.get()));
    }));
}

// Neither window passes the third argument that the panels of the other tests set. Only the first
// is in the stack, and it must come back on top after the other is raised and activated.
TEST(WindowRoles, AManagedWindowIsRaisedThroughTheWindowManager)
{
    LevelStack stack;
    auto ours = colouredWindow(Qt::red, {100, 100, 200, 150});
    stack.add(ours->windowHandle(), WindowLevel::Hud);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(ours.get()));
    auto other = colouredWindow(Qt::blue, {150, 150, 200, 150});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(other.get()));
    other->raise();
    other->activateWindow();
    XProbe x;
    EXPECT_TRUE(waitFor([&] { return x.stackIndex(idOf(ours.get())) > x.stackIndex(idOf(other.get())); }));
}

TEST(WindowRoles, ChildWindowsFollowTheirParent)
{
    auto parent = colouredWindow(Qt::red, {100, 100, 300, 60}, true);
    auto child = colouredWindow(Qt::yellow, {120, 170, 200, 30}, true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(child.get()));
    ChildWindowGroup group(parent->windowHandle());
    // The child keeps the offset it has at this moment, (120, 170) - (100, 100) = (20, 70), so
    // both windows need their positions before this call.
    group.add(child->windowHandle());

    parent->move(400, 300);
    EXPECT_TRUE(waitFor([&] { return child->pos() == QPoint(420, 370); })) << child->pos().x() << "," << child->pos().y();

    // Visibility is checked without waiting, so the group has to act within the parent's hide()
    // and show() calls.
    parent->hide();
    EXPECT_FALSE(child->isVisible());
    parent->show();
    EXPECT_TRUE(child->isVisible());

    // A child hidden on its own stays hidden when the parent shows again.
    child->hide();
    parent->hide();
    parent->show();
    EXPECT_FALSE(child->isVisible());

    // It shows where the parent is now, not where it was hidden.
    parent->move(500, 320);
    child->show();
    // The offset outlives the time spent hidden: (500, 320) + (20, 70) = (520, 390).
    EXPECT_TRUE(waitFor([&] { return child->pos() == QPoint(520, 390); }));

    // A new offset moves the visible child at once, with no move of the parent: (500, 320) + (0,
    // -40) = (500, 280).
    group.setOffset(child->windowHandle(), {0, -40});
    EXPECT_TRUE(waitFor([&] { return child->pos() == QPoint(500, 280); }));
}

TEST(WindowRoles, NoCompositingManagerOnABareDisplay)
{
    EXPECT_FALSE(compositingManagerRunning());
}

TEST(WindowRolesUnderPicom, TheCompositingManagerIsSeen)
{
    // Polled, because the compositor may still be starting when the test begins.
    EXPECT_TRUE(waitFor([] { return compositingManagerRunning(); }));
}
