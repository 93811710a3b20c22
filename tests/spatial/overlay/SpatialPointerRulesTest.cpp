// The release velocity of a drag, how a release ends and when a gesture
// wakes the voice input.

#include "spatial/overlay/SpatialPointerRules.h"

#include <gtest/gtest.h>

namespace {

using nuvaro::spatial::SpatialGestureWake;
using nuvaro::spatial::SpatialGrabRules;
using nuvaro::spatial::SpatialVelocityTracker;
using Release = SpatialGrabRules::Release;

// Velocity is the distance between the oldest and newest sample in the window, divided by the time
// between them. In the third row only the samples at 1.10 and 1.14 count: 40 points in 0.04 s is
// 1000, where the whole drag would give about 357.
TEST(SpatialVelocityTracker, VelocityFromTheRecentSamplesOnly)
{
    struct Row {
        const char* what;
        std::vector<std::pair<double, QPointF>> samples; // (time, point)
        // The moment of release, which can be later than the last sample. In the rested row 1.1201
        // - 1.04 is just over 0.08 s, so no sample counts and the velocity is zero.
        double at;
        QPointF velocity;
    };
    const Row rows[] = {
        {"steady drag", {{1.00, {0, 0}}, {1.02, {18, 0}}, {1.04, {36, 0}}}, 1.04, {900, 0}},
        {"y up, both axes", {{1.00, {0, 0}}, {1.05, {30, -40}}}, 1.05, {600, -800}},
        {"only the last 0.08 s count", {{1.00, {0, 0}}, {1.10, {10, 0}}, {1.14, {50, 0}}}, 1.14, {1000, 0}},
        {"rested for more than 0.08 s", {{1.00, {0, 0}}, {1.04, {40, 0}}}, 1.1201, {}},
        {"a span of 0.012 s or less", {{1.000, {0, 0}}, {1.011, {40, 0}}}, 1.011, {}},
        {"a span just over 0.012 s", {{1.000, {0, 0}}, {1.0125, {25, 0}}}, 1.0125, {2000, 0}},
        {"a single sample", {{1.00, {5, 5}}}, 1.00, {}},
        {"none", {}, 1.00, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SpatialVelocityTracker tracker;
        for (const auto& [time, point] : row.samples)
            tracker.add(point, time);
        const QPointF v = tracker.velocity(row.at);
        // Times such as 1.02 have no exact binary form, so the quotient can be off by a tiny
        // amount.
        EXPECT_NEAR(v.x(), row.velocity.x(), 1e-6);
        EXPECT_NEAR(v.y(), row.velocity.y(), 1e-6);
    }
}

// Adding a sample prunes the old ones, measured from the new sample's time. At 1.119 the first is
// 0.119 s old and stays; at 1.121 it is 0.121 s old and goes, so the count remains three.
TEST(SpatialVelocityTracker, DropsSamplesMoreThanPointTwelveSecondsOld)
{
    SpatialVelocityTracker tracker;
    tracker.add({0, 0}, 1.00);
    tracker.add({1, 0}, 1.05);
    tracker.add({2, 0}, 1.119);
    ASSERT_EQ(tracker.samples.size(), 3u);
    tracker.add({3, 0}, 1.121);
    ASSERT_EQ(tracker.samples.size(), 3u);
    EXPECT_EQ(tracker.samples.front().time, 1.05);
    EXPECT_EQ(tracker.samples.back().point, QPointF(3, 0));
}

// A press that never travelled is put back at any speed, and a fling that isn't allowed settles.
// Otherwise the length of the velocity decides, with 900 itself included: 540 and 720 combine to
// exactly 900.
TEST(SpatialGrabRules, ReleaseFlingsFromNineHundredPointsPerSecond)
{
    struct Row {
        bool travelled, allowFling;
        QPointF velocity;
        Release release;
    };
    const Row rows[] = {
        {true, true, {899, 0}, Release::settle},
        {true, true, {900, 0}, Release::fling},
        {true, true, {0, -900}, Release::fling},
        {true, true, {540, 720}, Release::fling}, // 900 along a diagonal
        {true, false, {5000, 0}, Release::settle}, // a lost hand, a hide
        {false, true, {5000, 0}, Release::putBack},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.velocity.x() << "," << row.velocity.y() << " travelled "
                                          << row.travelled << " allowFling " << row.allowFling);
        EXPECT_EQ(SpatialGrabRules::release(row.travelled, row.allowFling, row.velocity), row.release);
    }
}

// What counts is the share of the card's area inside the stage. At x = 940, 60 % shows and the
// card stays; at 961 it is 39 %. On the left, -60 leaves exactly 40 %, which still stays, and -61
// leaves 39 %.
TEST(SpatialGrabRules, CardsShowingLessThanFortyPercentComeBack)
{
    const QRectF stage(0, 0, 1000, 800);
    // A 100 × 100 card across the right edge: x of its left side, expected.
    const std::pair<qreal, bool> rows[] = {{900, false}, {940, false}, {961, true}, {1100, true}, {-60, false},
                                           {-61, true}};
    for (const auto& [x, pulls] : rows) {
        SCOPED_TRACE(x);
        EXPECT_EQ(SpatialGrabRules::pullsBack(QRectF(x, 300, 100, 100), stage), pulls);
    }
    // Off a corner: 50 % across and 50 % up is a quarter inside.
    EXPECT_TRUE(SpatialGrabRules::pullsBack(QRectF(950, 750, 100, 100), stage));
}

// Listening is tested before sending, so the row with both set logs "listening". The usesKova flag
// only picks the name in the line for a wake, and the gesture's name is copied into the log text.
TEST(SpatialGestureWake, WakesUnlessListeningOrSending)
{
    struct Row {
        bool listening, sending, usesKova;
        bool wakes;
        const char* line;
    };
    const Row rows[] = {
        {false, false, true, true, "spatial: double-click wakes Kova"},
        {false, false, false, true, "spatial: double-click wakes dictation"},
        {true, false, true, false, "spatial: double-click ignored (listening)"},
        {true, true, false, false, "spatial: double-click ignored (listening)"},
        {false, true, true, false, "spatial: double-click ignored (sending)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        const auto wake = SpatialGestureWake::decide(QStringLiteral("double-click"), row.listening, row.sending,
                                                     row.usesKova);
        EXPECT_EQ(wake.wakes, row.wakes);
        EXPECT_EQ(wake.logLine.toStdString(), row.line);
    }
}

} // namespace
