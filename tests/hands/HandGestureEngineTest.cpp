/*
 * Drives a HandGestureEngine with scripted hand samples and compares the events it returns with
 * expected ones. Scripts go through run(), which gives a short text per eventful frame and, where
 * asked, the full events by frame; two tests also call update() directly. The engine keeps pinch,
 * count, scroll and pointer state between updates, so a new case takes a new engine, while a
 * continued gesture reuses the engine and carries the script's time forward. Hands are placed in
 * anchor units and results read in screen points, so the numbers rest on the active region running
 * from 0.15 to 0.85.
 */
#include "hands/FrameScript.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace nuvaro::hands;
using namespace nuvaro::hands::testing;

namespace {

const QRectF screen1440(0, 0, 1440, 900);

// The anchor coordinate that the default active region maps onto this
// fraction of the screen.
double anchorAt(double fraction)
{
    // Fraction 0 gives 0.15 and 1 gives 0.85, so 0.9 becomes 0.78.
    return 0.15 + 0.7 * fraction;
}

// Expected entries read "#frame events", with frames counted from 0. A frame whose sole event is a
// Move is left out, which is why plain pointing expects an empty list.
struct Scenario {
    const char* name;
    Script script;
    QStringList expected;
    // Read after the last frame. It tells a pinch still held from one dropped by a loss, which
    // gives no pinchUp.
    bool pinchedAtEnd = false;
    HandGestureConfig config = {};
};

TEST(HandGestureEngine, Scenarios)
{
    const std::vector<HandSample> threeAndTwo = {showing(3), showing(2)};
    const std::vector<HandSample> thumbsUpAndTwo = {showing(HandGestureEngine::thumbsUp), showing(2)};
    // The open hand comes first in the list but is 0.4 away from where the pinch began; the
    // pinching one is 0.01 away. An engine that took the first hand would see an open hand and
    // release.
    const std::vector<HandSample> farHandFirst = {pointing(0.7, 0.5), pinching(0.3, 0.31, 0.5)};
    // Frame numbers follow from 32 frames a second. A pinch goes down on its second frame and up
    // on the second open one, so 2 + 24 pinched frames last from #1 to #27, 26/32 s or about 0.81
    // s. A count first seen on frame 0 triggers at #16, 0.5 s later. After that trigger, 1.2 s is
    // 38.4 frames, so the next count comes at #55 although its own hold was over earlier.
    const Scenario scenarios[] = {
        {"a hand is lost on the fourth empty frame, once", Script().frames(1, pointing()).frames(6), {"#4 lost"}},
        {"no loss before a hand was seen", Script().frames(6), {}},
        {"one pinching frame is not a pinch",
         Script().frames(1, pinching(0.30)).frames(1, pinching(0.60)).frames(3, pointing()),
         {}},
        {"two pinching frames are", Script().frames(2, pinching(0.30)), {"#1 pinchDown move"}, true},
        {"a pinch holds between the two thresholds", Script().frames(2, pinching(0.30)).frames(10, pinching(0.50)),
         {"#1 pinchDown move"}, true},
        {"a release needs two frames in a row",
         Script().frames(2, pinching(0.3)).frames(1, pinching(0.55)).frames(1, pinching(0.5)).frames(2, pinching(0.55)),
         {"#1 pinchDown move", "#5 pinchUp click move"}},
        {"a pinch of 0.4 s is a click", Script().frames(2, pinching(0.3)).frames(11, pinching(0.3)).frames(2, pointing()),
         {"#1 pinchDown move", "#14 pinchUp click move"}},
        {"a pinch of 0.8 s is not", Script().frames(2, pinching(0.3)).frames(24, pinching(0.3)).frames(2, pointing()),
         {"#1 pinchDown move", "#27 pinchUp move"}},
        {"a middle finger on the thumb asks for a resize",
         Script().frames(2, [] {
             HandSample hand = pinching(0.3);
             // The index pinch stays at 0.3, so the same two frames confirm both, and resize is
             // reported together with pinchDown.
             hand.middlePinchRatio = 0.4;
             return hand;
         }()),
         {"#1 pinchDown resize move"}, true},
        {"a lost pinch ends with the loss", Script().frames(2, pinching(0.3)).frames(4).frames(3, pointing()),
         {"#1 pinchDown move", "#5 lost"}},
        {"a pinch follows the nearest hand when a second one appears",
         Script().frames(2, pinching(0.3, 0.3, 0.5)).frames(10, farHandFirst), {"#1 pinchDown move"}, true},
        {"a count held 0.5 s triggers once", Script().seconds(2, showing(3)), {"#16 count(3) move"}},
        {"a thumbs-up counts as 11", Script().seconds(1, showing(HandGestureEngine::thumbsUp)),
         {"#16 count(11) move"}},
        {"the next count waits 1.2 s after the last",
         Script().frames(17, showing(3)).frames(60, showing(2)), {"#16 count(3) move", "#55 count(2) move"}},
        {"a new count's hold starts on its third frame", Script().frames(10, showing(2)).frames(40, showing(3)),
         {"#28 count(3) move"}},
        {"two frames of another count do not restart the hold",
         Script().frames(8, showing(3)).frames(2, showing(2)).frames(20, showing(3)), {"#16 count(3) move"}},
        {"one hand never counts five", Script().seconds(2, showing(5)), {}},
        {"two hands add up: 3 + 2", Script().frames(1, pointing()).frames(20, threeAndTwo), {"#17 count(5)"}},
        {"two hands with a thumbs-up give nothing", Script().frames(40, thumbsUpAndTwo), {}},
        {"palm scroll begins on the sixth frame and ends on the third without it",
         Script().frames(10, palm()).frames(2, pointing()).frames(1, palm()).frames(3, pointing()),
         {"#5 scrollBegin", "#15 scrollEnd"}},
        {"an interrupted palm entry starts over", Script().frames(5, palm()).frames(1, pointing()).frames(5, palm()),
         {}},
        {"a loss ends a scroll without scrollEnd", Script().frames(8, palm()).frames(4), {"#5 scrollBegin", "#11 lost"}},
        {"a scroll forgets the held count",
         Script().frames(8, showing(3)).frames(6, palm()).frames(3, pointing()).frames(20, showing(3)),
         {"#13 scrollBegin", "#16 scrollEnd", "#33 count(3) move"}},
        {"palm scroll off: an open palm is an open hand", Script().seconds(2, palm()), {}, false,
         HandGestureConfig{.palmScrollEnabled = false}},
    };
    for (const Scenario& scenario : scenarios) {
        // A new engine for each scenario keeps a held pinch or a recent count from reaching the
        // next one.
        HandGestureEngine engine(screen1440, scenario.config);
        EXPECT_EQ(run(engine, scenario.script), scenario.expected) << scenario.name;
        EXPECT_EQ(engine.isPinched(), scenario.pinchedAtEnd) << scenario.name;
    }
}

TEST(HandGestureEngine, ActiveRegionCornersAndRestarts)
{
    const QRectF offset(-1440, 100, 1440, 900);
    // Besides the corners, the rows check that an anchor outside the region is held at the
    // screen's edge, that a screen's own origin is added (100 + 900 = 1000), and that a NaN
    // coordinate lands on 0 while the other one is still mapped.
    struct Row {
        QRectF screen;
        QPointF anchor;
        QPointF expected;
    } rows[] = {
        {screen1440, {0.15, 0.15}, {0, 0}},
        {screen1440, {0.85, 0.85}, {1440, 900}},
        {screen1440, {0.9, 0.05}, {1440, 0}},
        {screen1440, {0.5, 0.5}, {720, 450}},
        {offset, {0.15, 0.85}, {-1440, 1000}},
        {screen1440, {std::nan(""), 0.5}, {0, 450}},
    };
    for (const Row& row : rows) {
        HandGestureEngine engine(row.screen);
        // This is the engine's first frame, so there is no earlier position to smooth from and the
        // point can be compared directly.
        const auto events = engine.update(std::vector{pointing(row.anchor.x(), row.anchor.y())}, 0);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(std::get<gesture::Move>(events[0]).point, row.expected) << describe(events[0]).toStdString();
    }

    // After a loss and after a two-hand count the pointer starts afresh at
    // the hand rather than gliding over from where it was.
    const Script interludes[] = {Script().frames(4), Script().frames(1, {showing(1), showing(1)})};
    for (const Script& interlude : interludes) {
        HandGestureEngine engine(screen1440);
        double time = 0;
        for (int i = 0; i < 10; ++i, time += frameStep) {
            engine.update(std::vector{pointing(anchorAt(0.1), anchorAt(0.1))}, time);
        }
        // Four empty frames are just enough for a loss; the other interlude is a single frame with
        // two hands.
        for (const Frame& frame : interlude.rows) {
            // Time steps on before the update, so it keeps rising from the loop above.
            engine.update(frame.hands, time += frameStep);
        }
        const auto events = engine.update(std::vector{pointing(anchorAt(0.9), anchorAt(0.9))}, time + frameStep);
        ASSERT_EQ(events.size(), 1u);
        // 0.9 of 1440 and of 900. A pointer gliding over from (144, 90) would still be short of
        // this.
        EXPECT_EQ(std::get<gesture::Move>(events[0]).point, QPointF(1296, 810));
    }
}

TEST(HandGestureEngine, PointerStaysAtThePinchUntilTheDragThreshold)
{
    // 3 % of 1440 points: 43.2 points.
    HandGestureEngine engine(screen1440);
    const QPointF down(720, 450);
    // Turns screen points into anchor units: 43.4 points are 43.4 / 1440 × 0.7, about 0.021.
    const auto awayBy = [](double points) { return pinching(0.3, 0.5 + points / 1440 * 0.7, 0.5); };
    std::vector<std::vector<HandGestureEvent>> frames;
    Script holding;
    run(engine, holding.frames(2, pinching(0.3)).seconds(2, awayBy(43.0)), &frames);
    EXPECT_TRUE(std::holds_alternative<gesture::PinchDown>(frames[1][0]));
    // Frame 0 comes before the pinch is confirmed. Frame 1 holds PinchDown and then the Move,
    // hence back().
    for (std::size_t i = 1; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].back(), HandGestureEvent(gesture::Move{down})) << "frame " << i;
    }

    frames.clear();
    Script moving;
    // The same pinch goes on, so the second script has to start where the first one's time ended.
    moving.time = holding.time;
    run(engine, moving.seconds(2, awayBy(43.4)), &frames);
    // The smoothed pointer needs some frames to pass 43.2 points, so the first drag is searched
    // for instead of being expected on a fixed frame.
    const auto firstDrag = std::find_if(frames.begin(), frames.end(), [](const auto& events) {
        return std::holds_alternative<gesture::Drag>(events[0]);
    });
    ASSERT_NE(firstDrag, frames.end());
    EXPECT_GE(std::get<gesture::Drag>((*firstDrag)[0]).point.x() - down.x(), 43.2);
    for (auto before = frames.begin(); before != firstDrag; ++before) {
        EXPECT_EQ(*before, std::vector<HandGestureEvent>{gesture::Move{down}});
    }
    // 720 + 43.4: the drag follows the hand's full distance, without taking off the threshold.
    EXPECT_NEAR(std::get<gesture::Drag>(frames.back()[0]).point.x(), 763.4, 0.01);
}

TEST(HandGestureEngine, ClickReleasesAtThePinchPoint)
{
    HandGestureEngine engine(screen1440);
    std::vector<std::vector<HandGestureEvent>> frames;
    // The hand drifts 10 points while pinched and opens 20 points away.
    run(engine,
        Script().frames(2, pinching(0.3)).frames(4, pinching(0.3, 0.5 + 10.0 / 1440 * 0.7)).frames(2, pointing(0.5 + 20.0 / 1440 * 0.7)),
        &frames);
    const auto& release = frames.back();
    ASSERT_EQ(release.size(), 2u);
    const auto& up = std::get<gesture::PinchUp>(release[0]);
    // A drift of 10 points is below the 43.2 of a drag, and the pinch lasts 6 frames, about 0.19
    // s, so this is a click at the point where the pinch went down.
    EXPECT_EQ(up, (gesture::PinchUp{QPointF(720, 450), false, true, std::nullopt}));
    // The Move after the release heads for the hand at 740 again. Smoothing may hold it back, so
    // the check asks just for more than a point.
    EXPECT_GT(std::get<gesture::Move>(release[1]).point.x(), 721);
}

TEST(HandGestureEngine, FlingsDownAndRightOnly)
{
    struct Row {
        const char* name;
        QPointF anchorPerSecond;
        std::optional<HandFling> expected;
        // Frames held still before the hand opens.
        int stillFrames = 0;
    } rows[] = {
        // 1.05 anchor units a second is 1.5 screen heights a second.
        {"down", {0, 1.05}, HandFling::down},
        {"up", {0, -1.05}, std::nullopt},
        {"right", {0.9, 0}, HandFling::right},
        {"left", {-0.9, 0}, std::nullopt},
        {"slowly down", {0, 0.5}, std::nullopt},
        {"down and as far sideways", {1.05, 1.05}, std::nullopt},
        // The throw counts, not how the hand came to rest.
        {"down, then still", {0, 1.05}, HandFling::down, 3},
    };
    for (const Row& row : rows) {
        HandGestureEngine engine(screen1440);
        // Fourteen frames of motion across the middle of the region, the
        // last two of them opening the hand.
        const QPointF step = row.anchorPerSecond * frameStep;
        // Starting seven steps before the centre keeps the path inside the region: at 1.05 a
        // second it runs from about 0.27 to 0.66. At the region's edge the point would be clamped
        // and the measured speed would drop.
        QPointF at = QPointF(0.5, 0.5) - step * 7;
        Script script;
        script.frames(2, pinching(0.3, at.x(), at.y()));
        for (int i = 0; i < 14; ++i) {
            // The hand moves for 12 − stillFrames frames and then stays put, also while it opens.
            at += i < 12 - row.stillFrames ? step : QPointF();
            // Two frames at 0.6 are what a release takes, so PinchUp falls on the last frame,
            // where it is read below.
            script.frames(1, pinching(i < 12 ? 0.3 : 0.6, at.x(), at.y()));
        }
        std::vector<std::vector<HandGestureEvent>> frames;
        run(engine, script, &frames);
        const auto& up = std::get<gesture::PinchUp>(frames.back()[0]);
        // Even the slow row travels about 240 points, far beyond the drag threshold, so a missing
        // fling there comes from the speed and not from a pinch that never became a drag.
        EXPECT_TRUE(up.dragged) << row.name;
        EXPECT_FALSE(up.click) << row.name;
        EXPECT_EQ(up.fling, row.expected) << row.name;
    }
}

TEST(HandGestureEngine, PalmScrollHasADeadZoneAndFollowsTheHandsSide)
{
    HandGestureEngine engine(screen1440);
    std::vector<std::vector<HandGestureEvent>> frames;
    // 2 % of the screen's height above the origin: inside the dead zone.
    const QStringList entry = run(engine, Script().frames(6, palm()).seconds(2, palm(0.5, 0.5 - 0.7 * 0.02)), &frames);
    EXPECT_EQ(entry, QStringList{"#5 scrollBegin"});
    EXPECT_EQ(frames[5][0], HandGestureEvent(gesture::ScrollBegin{QPointF(720, 450)}));
    // Palm frames give no Move, neither while the scroll is being entered nor after it began, and
    // the dead zone gives no Scroll.
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_TRUE(i == 5 || frames[i].empty()) << "frame " << i << " " << kinds(frames[i]).toStdString();
    }

    // Later than the roughly 2.2 s of the entry script, so time does not run backwards for the
    // engine.
    double clock = 10;
    // Continues the scroll already begun, with the hand held at a height relative to its origin,
    // and returns the amounts of the frames that scrolled. Screen y grows downwards, so a positive
    // height is subtracted.
    const auto scrolls = [&](double heightsFromOrigin) {
        Script script;
        script.time = clock;
        frames.clear();
        run(engine, script.seconds(2, palm(0.5, 0.5 - 0.7 * heightsFromOrigin)), &frames);
        clock = script.time;
        std::vector<double> amounts;
        for (const auto& events : frames) {
            EXPECT_LE(events.size(), 1u);
            if (!events.empty()) {
                // std::get throws for another kind of event, so a Move or a ScrollEnd here fails
                // the test.
                amounts.push_back(std::get<gesture::Scroll>(events[0]).amount);
            }
        }
        return amounts;
    };
    const auto above = scrolls(0.10);
    ASSERT_FALSE(above.empty());
    // The hand rises from 2 % to 10 % above the origin, so no amount on the way may be negative.
    EXPECT_TRUE(std::all_of(above.begin(), above.end(), [](double amount) { return amount > 0; }));
    // Settled 10 % (90 points) above: 1/32 s × 4 × (90 − 27) points a frame.
    EXPECT_NEAR(above.back(), 7.875, 0.01);
    // A late frame scrolls for at most 0.1 s.
    const auto late = engine.update(std::vector{palm(0.5, 0.5 - 0.07)}, clock + 1);
    ASSERT_EQ(late.size(), 1u);
    // 25.2 points; the full second since the frames before would give about ten times that.
    EXPECT_NEAR(std::get<gesture::Scroll>(late[0]).amount, 0.1 * 4 * 63, 0.01);
    // The late frame was a second ahead, and the next script must not start before it.
    clock += 1;
    const auto below = scrolls(-0.10);
    ASSERT_FALSE(below.empty());
    // On its way from above to below, the smoothed hand first scrolls up and then crosses the dead
    // zone, so just the settled last amount is checked.
    EXPECT_NEAR(below.back(), -7.875, 0.01);
}

} // namespace
