/*
 * Checks the two rules that place windows by hand gesture: which client window a listed frame
 * belongs to, and where a snap puts a window. Matching takes a frame, a point and candidate
 * windows in order. Snapping picks a screen by the window's centre, takes its visible frame and
 * cuts out the part that the action's rule asks for. Screen frames are given with y going up,
 * while windows and results have y going down, so the expected numbers include that conversion.
 */
#include "hands/HandWindows.h"

#include <gtest/gtest.h>

using nuvaro::hands::HandActionKind;
using nuvaro::hands::HandClientWindow;
using nuvaro::hands::HandWindows;
using nuvaro::platform::Geometry;
using nuvaro::platform::capture::ScreenInfo;

// A nearly equal frame wins wherever it stands in the list. Without one, the first window that
// contains the point is taken, and if none does there is no match.
TEST(HandWindowsRules, MatchingPrefersTheCloseFrameOverAnEarlierContainingOne)
{
    const QRectF listed(100, 100, 400, 300);
    const QPointF point(200, 200);
    const HandClientWindow containing{1, QRectF(50, 50, 600, 500)};
    // Its position and size are each 1.5 points off the listed frame, which still counts as the
    // same window.
    const HandClientWindow close{2, QRectF(101.5, 98.5, 401.5, 298.5)};
    const HandClientWindow otherContaining{3, QRectF(0, 0, 800, 600)};
    // It also contains the point, so it can still win by being first in the list.
    const HandClientWindow tooFar{4, QRectF(102.5, 100, 400, 300)};
    const struct {
        std::vector<HandClientWindow> windows;
        std::optional<std::uint32_t> expected;
    } cases[] = {
        {{containing, close}, 2u},
        {{containing, otherContaining}, 1u},
        {{otherContaining, containing}, 3u},
        // 2.5 points off is another window: it only counts as containing.
        {{tooFar, containing}, 4u},
        {{HandClientWindow{5, QRectF(600, 600, 10, 10)}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HandWindows::matchWindow(c.windows, listed, point), c.expected);
}

TEST(HandWindowsRules, SnapsToTheScreenHoldingTheWindowsCentre)
{
    // The primary 1440 × 900 screen, and one to its left, 1280 × 800,
    // bottoms aligned; neither has a panel but the primary's 25-point top
    // bar.
    ScreenInfo primary;
    primary.frame = QRectF(0, 0, 1440, 900);
    // The visible part starts at y 0 and ends at 875, which leaves the 25 points for the bar at
    // the top. With y going down the same area runs from 25 to 900.
    primary.visibleFrame = QRectF(0, 0, 1440, 875);
    ScreenInfo left;
    left.frame = QRectF(-1280, 0, 1280, 800);
    left.visibleFrame = left.frame;
    const std::vector<ScreenInfo> screens{primary, left};
    // The primary screen's height of 900 is what turns y over. The left screen's top edge, at 800,
    // becomes 900 - 800 = 100.
    const Geometry geometry(QRectF(0, 0, 1440, 900)); // top-left space

    // Takes the rule without checking for it, so pass only kinds that have one.
    const auto rule = [](HandActionKind kind) { return *HandWindows::snapRule(kind); };
    // A window centred on the left screen (global top-left space: that
    // screen spans y 100..900 there).
    const QRectF onLeft(-1000, 300, 400, 300);
    // The window's centre is (-800, 450), on the left screen. Half of its 1280 points is 640, at
    // full height.
    EXPECT_EQ(HandWindows::snapTarget(onLeft, screens, geometry, rule(HandActionKind::snapLeftHalf)),
              QRectF(-1280, 100, 640, 800));
    EXPECT_EQ(HandWindows::snapTarget(onLeft, screens, geometry, rule(HandActionKind::maximizeWindow)),
              QRectF(-1280, 100, 1280, 800));

    const QRectF onPrimary(100, 100, 400, 300);
    // A quarter here is a column of full height and a quarter of the width: 1440 / 4 = 360, and
    // the right one starts at 1440 - 360 = 1080.
    const struct {
        HandActionKind kind;
        QRectF expected;
    } cases[] = {
        {HandActionKind::snapLeftHalf, QRectF(0, 25, 720, 875)},
        {HandActionKind::snapRightHalf, QRectF(720, 25, 720, 875)},
        {HandActionKind::snapLeftQuarter, QRectF(0, 25, 360, 875)},
        {HandActionKind::snapRightQuarter, QRectF(1080, 25, 360, 875)},
        {HandActionKind::maximizeWindow, QRectF(0, 25, 1440, 875)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HandWindows::snapTarget(onPrimary, screens, geometry, rule(c.kind)), c.expected) << int(c.kind);

    // Off every screen: the primary one. No screens: nowhere.
    EXPECT_EQ(HandWindows::snapTarget(QRectF(5000, 5000, 10, 10), screens, geometry, rule(HandActionKind::snapLeftQuarter)),
              QRectF(0, 25, 360, 875));
    EXPECT_FALSE(HandWindows::snapTarget(onPrimary, {}, geometry, rule(HandActionKind::snapLeftQuarter)));
    // A fractional visible frame is widened to whole points.
    ScreenInfo odd = primary;
    // Widened, x from 0.5 to 1001.5 becomes 0 to 1002, and half of that is the 501 expected here.
    odd.visibleFrame = QRectF(0.5, 0, 1001, 875);
    EXPECT_EQ(HandWindows::snapTarget(onPrimary, {odd}, geometry, rule(HandActionKind::snapLeftHalf)),
              QRectF(0, 25, 501, 875));
    // Actions that do not place a window have no rule.
    EXPECT_FALSE(HandWindows::snapRule(HandActionKind::copy));
}
