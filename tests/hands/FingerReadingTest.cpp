/*
 * Checks how the gesture engine reads a single hand sample: the state of one finger, the finger
 * count, the recording sign and the count taken when just one hand is in view. The samples go
 * straight to the engine's reading methods, not through a run of frames, so each table row stands
 * alone. A held flag or a held sign is passed in as an argument and loosens the limits. The last
 * test covers the one-euro filter, which does keep state, so there the order of calls matters.
 */
#include "hands/FrameScript.h"

#include <gtest/gtest.h>

using namespace nuvaro::hands;
using namespace nuvaro::hands::testing;

namespace {

using State = HandGestureEngine::FingerState;
constexpr auto up = State::up;
constexpr auto down = State::down;

// Const, so the tests can share it: they can call only const methods and no row prepares the
// ground for the next.
const HandGestureEngine engine(QRectF(0, 0, 1440, 900));

TEST(FingerReading, FingerStateThresholds)
{
    // An empty `expected` means undecided, which is neither up nor down. The limits are strict: a
    // reach of 1.5 is not yet up, and 1.3 with a bend of 110 is not yet down. A missing bend does
    // not block a clear reach, as 1.51 alone reads up. Held limits lie closer together: 1.43 at 60
    // degrees reads up when held, while the plain limits of 1.5 and 50 would leave it undecided.
    struct Row {
        std::optional<double> reach;
        std::optional<double> bend;
        bool held;
        std::optional<State> expected;
    } rows[] = {
        // Plain: extended above 1.5 while bent under 50 degrees, folded below
        // 1.3, or in between when bent more than 110 degrees.
        {1.5, 120, false, down},
        {1.5, 100, false, std::nullopt},
        {1.5, std::nullopt, false, std::nullopt},
        {1.51, std::nullopt, false, up},
        {1.51, 49, false, up},
        {1.51, 50, false, std::nullopt},
        {1.29, 10, false, down},
        {1.3, 110, false, std::nullopt},
        {std::nullopt, std::nullopt, false, std::nullopt},
        // Held: 1.42 and 1.38, 65 and 90 degrees; a finger out of sight
        // stays down.
        {std::nullopt, std::nullopt, true, down},
        {1.43, 60, true, up},
        {1.43, 65, true, std::nullopt},
        {1.40, 95, true, down},
        {1.40, 85, true, std::nullopt},
        {1.37, std::nullopt, true, down},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(engine.fingerState(row.reach, row.bend, row.held), row.expected)
            << row.reach.value_or(-1) << " " << row.bend.value_or(-1) << " " << row.held;
    }
}

// A hand by its four fingers' reach (none: out of sight) and its thumb.
HandSample hand(std::array<std::optional<double>, 4> reach, std::optional<double> thumbOut,
                std::optional<bool> thumbPointsUp = std::nullopt)
{
    // Starts from pointing() for its pinch ratio of 1.0, since a pinching hand has no count.
    HandSample sample = pointing();
    for (std::size_t i = 0; i < 4; ++i) {
        sample.reach[i] = reach[i];
    }
    sample.thumbOut = thumbOut;
    sample.thumbPointsUp = thumbPointsUp;
    return sample;
}

// Both values lie beyond the plain and the held limits (1.5 and 1.42, 1.3 and 1.38), so they read
// the same either way.
constexpr double U = 2.0; // extended
constexpr double D = 1.0; // folded

TEST(FingerReading, Counts)
{
    // Two clear fingers and a tucked thumb, so it is the pinch ratio that takes the count away.
    HandSample pinched = hand({U, U, D, D}, 1.0);
    pinched.pinchRatio = 0.35;
    // The thumb adds one at 1.7. At 1.4 it is undecided beside four raised fingers, yet at 1.5 it
    // counts as tucked when fingers are folded. The thumbs-up needs four folded fingers and a
    // thumb known to point up; with the index raised the same thumb just makes 2.
    struct Row {
        const char* name;
        HandSample sample;
        std::optional<int> expected;
    } rows[] = {
        {"a fist, the thumb across it", hand({D, D, D, D}, 1.5), 0},
        {"an open hand, the thumb undecided", hand({U, U, U, U}, 1.4), std::nullopt},
        {"four fingers, the thumb tucked", hand({U, U, U, U}, 1.1), 4},
        {"two fingers, the thumb across the others", hand({U, U, D, D}, 1.5), 2},
        {"an open hand", hand({U, U, U, U}, 1.7), 5},
        {"a fist, the thumb sideways", hand({D, D, D, D}, 1.7), 1},
        {"a thumbs-up", hand({D, D, D, D}, 1.7, true), HandGestureEngine::thumbsUp},
        {"a thumbs-up, pointing unknown", hand({D, D, D, D}, 1.7), 1},
        {"a thumbs-up, not pointing up", hand({D, D, D, D}, 1.7, false), 1},
        {"a finger up with the thumb up", hand({U, D, D, D}, 1.7, true), 2},
        {"a pinching hand", pinched, std::nullopt},
        {"no thumb reading", hand({U, U, D, D}, std::nullopt), std::nullopt},
        {"an undecided finger", hand({U, 1.4, D, D}, 1.0), std::nullopt},
        {"a finger out of sight", hand({U, std::nullopt, D, D}, 1.0), std::nullopt},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(engine.fingers(row.sample, false), row.expected) << row.name;
    }
    // Held, a finger out of sight counts as folded.
    EXPECT_EQ(engine.fingers(hand({U, std::nullopt, D, D}, 1.0), true), 1);
}

TEST(FingerReading, RecordingSigns)
{
    // The thumb is tucked and the spread given, so rows vary the spread and the fingers alone.
    const auto victory = [](double spread, std::array<std::optional<double>, 4> reach = {U, U, D, D}) {
        HandSample sample = hand(reach, 1.0);
        sample.indexMiddleSpread = spread;
        return sample;
    };
    // The fingers still form the sign; with the spread missing, not even a held victory survives.
    HandSample noSpread = victory(0.8);
    noSpread.indexMiddleSpread.reset();
    const auto V = RecordingSign::victory;
    const auto T = RecordingSign::thumbsUp;
    // Holding a sign loosens the limits for that same sign: a spread of 0.5 keeps a held victory
    // but not after a thumbs-up. A ring finger at 1.37 is undecided by the plain limit of 1.3, but
    // folded by the held limit of 1.38.
    struct Row {
        const char* name;
        HandSample sample;
        std::optional<RecordingSign> held;
        std::optional<RecordingSign> expected;
    } rows[] = {
        {"a victory spread 0.6", victory(0.6), std::nullopt, V},
        {"a victory spread 0.5", victory(0.5), std::nullopt, std::nullopt},
        {"a victory spread 0.5, held", victory(0.5), V, V},
        {"a victory spread 0.5, a thumbs-up held", victory(0.5), T, std::nullopt},
        {"a victory spread unknown", noSpread, V, std::nullopt},
        {"index and ring up", victory(0.8, {U, D, U, D}), std::nullopt, std::nullopt},
        {"index and ring up, held", victory(0.8, {U, D, U, D}), V, std::nullopt},
        {"a victory, the ring finger middling", victory(0.6, {U, U, 1.37, D}), std::nullopt, std::nullopt},
        {"a victory, the ring finger middling, held", victory(0.6, {U, U, 1.37, D}), V, V},
        {"a thumbs-up", hand({D, D, D, D}, 1.7, true), std::nullopt, T},
        {"a thumbs-up, a finger out of sight", hand({D, std::nullopt, D, D}, 1.7, true), std::nullopt,
         std::nullopt},
        {"a thumbs-up, a finger out of sight, held", hand({D, std::nullopt, D, D}, 1.7, true), T, T},
        {"a thumbs-up, a finger out of sight, a victory held", hand({D, std::nullopt, D, D}, 1.7, true), V,
         std::nullopt},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(engine.recordingSign(row.sample, row.held), row.expected) << row.name;
    }
}

TEST(FingerReading, NarrowedReadingTakesOneHandOnly)
{
    // Two hands give no reading even though each would count alone, so the result never depends on
    // their order.
    EXPECT_EQ(engine.narrowedReading({showing(3)}), 3);
    EXPECT_EQ(engine.narrowedReading({showing(5)}), 5);
    EXPECT_EQ(engine.narrowedReading({showing(3), showing(2)}), std::nullopt);
    EXPECT_EQ(engine.narrowedReading({}), std::nullopt);
}

TEST(OneEuroFilter, PassesTheFirstValueAndSmoothsSteps)
{
    OneEuroFilter filter;
    EXPECT_EQ(filter.filter(5, 1.0), 5);
    // A repeated time cannot be smoothed over: the value passes and stays.
    EXPECT_EQ(filter.filter(0, 1.0), 0);
    // A step of 1 after 1/30 s moves by 1 / (1 + 1 / (2π fc dt)), where the
    // speed estimate has raised fc to about 1.036 Hz.
    EXPECT_NEAR(filter.filter(1, 1.0 + 1.0 / 30), 0.17835, 1e-5);
    // Starts at 2 because the call above was step 1. The last step is at about 4.97 s, long enough
    // for the output to settle on 1.
    double out = 0;
    for (int i = 2; i < 120; ++i) {
        out = filter.filter(1, 1.0 + i / 30.0);
    }
    EXPECT_NEAR(out, 1, 1e-6);
    // The new time, 0.5, lies before the last one; after a reset it counts as a first value and
    // passes unchanged.
    filter.reset();
    EXPECT_EQ(filter.filter(-3, 0.5), -3);
}

} // namespace
