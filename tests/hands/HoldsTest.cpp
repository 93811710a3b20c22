/*
 * Checks the timing of two holds: recording signs kept still, and finger counts kept up. Both are
 * fed one reading per frame together with its time, so the scripts list runs of equal frames and
 * the tests compare the frame numbers on which something triggered. Shared themes are short gaps
 * that are forgiven, longer ones that start the hold again, and a sign or count that must go away
 * before it can trigger once more. Nothing waits for real time.
 */
#include "hands/HandCountHold.h"
#include "hands/HandGestureEngine.h"
#include "hands/RecordingSignTracker.h"

#include <gtest/gtest.h>

#include <vector>

using namespace nuvaro::hands;

namespace {

// A power of two adds up without rounding, so limits such as 0.5 s fall exactly on a frame, here
// the 16th step.
constexpr double step = 1.0 / 32;
constexpr auto V = RecordingSign::victory;
constexpr auto T = RecordingSign::thumbsUp;

// One frame for the sign tracker: the sign read and the hand's anchor, or
// nothing at all (no hand).
struct SignFrame {
    std::optional<RecordingSign> sign;
    std::optional<QPointF> anchor;
};

struct SignScript {
    // Appends a run of equal frames and returns the script, so runs can be chained. A frame
    // without a sign gets no anchor either, like a frame without a hand.
    SignScript& frames(int count, std::optional<RecordingSign> sign, QPointF anchor = {0.5, 0.5})
    {
        rows.insert(rows.end(), count, SignFrame{sign, sign ? std::optional(anchor) : std::nullopt});
        return *this;
    }
    std::vector<SignFrame> rows;
};

// The frames on which a sign triggered.
std::vector<int> triggers(RecordingSignTracker& tracker, const SignScript& script, double frameStep = step)
{
    std::vector<int> frames;
    for (std::size_t i = 0; i < script.rows.size(); ++i) {
        // Time starts at 0 on the first frame, so frame 18 at 30 frames a second is 0.6 s.
        if (tracker.update(script.rows[i].sign, script.rows[i].anchor, double(i) * frameStep)) {
            frames.push_back(int(i));
        }
    }
    return frames;
}

TEST(RecordingSignTracker, Holds)
{
    // Expected frames are the start of the hold plus 20 at the usual step, since 19 steps are
    // 0.594 s and 20 are 0.625 s. Moving by 0.07 on frame 10 therefore gives 30, and a gap that
    // ends on frame 16 gives 36.
    struct Row {
        const char* name;
        SignScript script;
        std::vector<int> expected;
        // Slow cameras need their own step: at 0.1 s a frame, 0.6 s is over on frame 6, but the
        // trigger waits until nine frames were seen, on frame 8.
        double frameStep = step;
    } rows[] = {
        {"0.6 s still at 30 frames a second triggers once", SignScript().frames(60, V), {18}, 1.0 / 30},
        {"at 10 frames a second it waits for the 9th frame", SignScript().frames(20, V), {8}, 0.1},
        // At 32 frames a second the hold ends on the 20th frame after its
        // start (0.625 s).
        {"moving by 0.05 keeps the hold", SignScript().frames(10, V).frames(30, V, {0.55, 0.5}), {20}},
        {"moving by 0.07 restarts it", SignScript().frames(10, V).frames(30, V, {0.57, 0.5}), {30}},
        {"one missing frame keeps it", SignScript().frames(5, V).frames(1, std::nullopt).frames(30, V), {20}},
        {"a gap of 0.2 s restarts it", SignScript().frames(10, V).frames(6, std::nullopt).frames(30, V), {36}},
        {"another sign restarts it", SignScript().frames(10, V).frames(30, T), {30}},
        {"a sign away for 0.35 s holds again once the cooldown is over",
         SignScript().frames(26, T).frames(13, std::nullopt).frames(60, T), {20, 88}},
        {"a sign away for less than 0.35 s never holds again",
         SignScript().frames(26, T).frames(10, std::nullopt).frames(60, T), {20}},
    };
    for (const Row& row : rows) {
        RecordingSignTracker tracker;
        EXPECT_EQ(triggers(tracker, row.script, row.frameStep), row.expected) << row.name;
    }
}

// The candidate is the sign still being timed, while the held sign also covers one that has
// triggered and not yet gone away.
TEST(RecordingSignTracker, HeldSignLastsUntilTheRelease)
{
    RecordingSignTracker tracker;
    EXPECT_EQ(tracker.heldSign(), std::nullopt);
    double t = 0;
    tracker.update(V, QPointF(0.5, 0.5), t);
    EXPECT_EQ(tracker.heldSign(), V);
    // Twenty steps after the first reading complete the hold, so the candidate is cleared while
    // the sign stays held.
    for (int i = 0; i < 20; ++i) {
        tracker.update(V, QPointF(0.5, 0.5), t += step);
    }
    EXPECT_EQ(tracker.candidate(), std::nullopt);
    EXPECT_EQ(tracker.heldSign(), V); // triggered, not yet released
    // Thirteen empty frames span 12 steps, or 0.375 s, just past the 0.35 s needed for the
    // release.
    for (int i = 0; i < 13; ++i) {
        tracker.update(std::nullopt, std::nullopt, t += step);
    }
    EXPECT_EQ(tracker.heldSign(), std::nullopt);
}

// One frame for the count hold: the raw count read, or none.
struct CountScript {
    CountScript& frames(int count, std::optional<int> shown)
    {
        rows.insert(rows.end(), count, shown);
        return *this;
    }
    std::vector<std::optional<int>> rows;
};

// Time away counts from the first frame without the count. Thirteen such frames span 0.375 s and
// lift a block, while twelve span 0.344 s and do not.
TEST(HandCountHold, Holds)
{
    const int up = HandGestureEngine::thumbsUp;
    struct Row {
        const char* name;
        // The arguments are the allowed counts, the hold time, the settle time and a count that is
        // blocked from the start. With {0} allowed and 5 blocked, 5 leaves on frame 20, its block
        // ends on 32, and 0 triggers on 48.
        HandCountHold hold;
        CountScript script;
        // A settle of 3 s is 96 frames. A count shown through its end and back on frame 141
        // triggers 16 frames later, on 157. A new count replaces the candidate on its third frame
        // and is timed from there: 3 appears on frame 8, takes over on 10 and triggers on 26.
        std::vector<std::pair<int, int>> expected; // frame, count
    } rows[] = {
        {"no settle: a count triggers after the hold, once", HandCountHold({1, 2, 3}, 0.5), CountScript().frames(60, 2),
         {{16, 2}}},
        {"a settle of 3 s blocks a count still shown as it ends, until it was away 0.35 s",
         HandCountHold({0, up}, 0.5, 3.0), CountScript().frames(128, up).frames(13, std::nullopt).frames(20, up),
         {{157, up}}},
        {"a count back too early stays blocked",
         HandCountHold({0, up}, 0.5, 3.0), CountScript().frames(128, up).frames(12, std::nullopt).frames(40, up), {}},
        {"a count gone before the settle ends is not blocked",
         HandCountHold({0, up}, 0.5, 3.0), CountScript().frames(40, up).frames(57, std::nullopt).frames(20, up),
         {{113, up}}},
        {"a count outside the allowed ones is none and ends a block",
         HandCountHold({1, 2, 3}, 0.5, 0, 2), CountScript().frames(10, 2).frames(13, 5).frames(20, 2), {{39, 2}}},
        {"a blocked count holds its block even where it is not allowed",
         HandCountHold({0}, 0.5, 0, 5), CountScript().frames(20, 5).frames(30, 0), {{48, 0}}},
        {"a count outside the allowed ones never triggers", HandCountHold({1, 2, 3}, 0.5), CountScript().frames(60, 5),
         {}},
        {"two frames of another count leave the candidate",
         HandCountHold({1, 2, 3}, 0.5), CountScript().frames(8, 2).frames(2, 3).frames(20, 2), {{16, 2}}},
        {"the third replaces it", HandCountHold({1, 2, 3}, 0.5), CountScript().frames(8, 2).frames(30, 3), {{26, 3}}},
        {"a candidate survives 0.25 s without a reading",
         HandCountHold({1, 2, 3}, 0.5), CountScript().frames(4, 2).frames(8, std::nullopt).frames(20, 2), {{16, 2}}},
        {"but not longer", HandCountHold({1, 2, 3}, 0.5), CountScript().frames(4, 2).frames(9, std::nullopt).frames(20, 2),
         {{29, 2}}},
        {"a triggered count triggers again after it was away",
         HandCountHold({1, 2, 3}, 0.5), CountScript().frames(20, 2).frames(13, std::nullopt).frames(20, 2),
         {{16, 2}, {49, 2}}},
    };
    // The rows are not const because update() changes the hold stored in each of them.
    for (Row& row : rows) {
        std::vector<std::pair<int, int>> triggered;
        for (std::size_t i = 0; i < row.script.rows.size(); ++i) {
            if (const auto count = row.hold.update(row.script.rows[i], double(i) * step)) {
                triggered.emplace_back(int(i), *count);
            }
        }
        EXPECT_EQ(triggered, row.expected) << row.name;
    }
}

// Without a settle time the hold is ready at once and its settle progress is already 1.
TEST(HandCountHold, ProgressAndSettling)
{
    HandCountHold none({1}, 0.5);
    EXPECT_FALSE(none.isSettling());
    EXPECT_EQ(none.settleProgress(), 1);

    HandCountHold hold({1}, 0.5, 1.0);
    EXPECT_TRUE(hold.isSettling());
    double t = 0;
    hold.update(1, t);
    hold.update(1, t = 0.5);
    EXPECT_DOUBLE_EQ(hold.settleProgress(), 0.5);
    // The count is shown but not yet timed, because settling comes first.
    EXPECT_EQ(hold.candidate(), std::nullopt);
    // An empty reading as the settle ends keeps the count from being blocked, so the loop below
    // can start a hold straight away.
    hold.update(std::nullopt, t = 1.0);
    EXPECT_FALSE(hold.isSettling());

    double last = -1;
    std::optional<int> fired;
    // The limit of 40 ends the loop if nothing triggers, and the check after it then fails instead
    // of the test hanging.
    for (int i = 1; !fired && i < 40; ++i) {
        fired = hold.update(1, t += step);
        if (!fired) {
            EXPECT_EQ(hold.candidate(), 1);
            EXPECT_GE(hold.progress(), last);
            EXPECT_LT(hold.progress(), 1);
            last = hold.progress();
        }
    }
    EXPECT_EQ(fired, 1);
    // The last reading before the trigger is 15 of 16 steps into the hold, about 0.94.
    EXPECT_GT(last, 0.9);
    // Triggering clears progress and candidate at once, though the count is still shown.
    EXPECT_EQ(hold.progress(), 0);
    EXPECT_EQ(hold.candidate(), std::nullopt);
}

} // namespace
