/*
 * Checks when an auto-close timer may act on a card and how much time the card has left. Times are
 * offsets from one fixed instant, so the checks need no real waiting. A rule and a start time give
 * the deadline; an accepted touch moves that deadline and raises the generation, and outcome then
 * turns away a timer of an older generation. The last block leaves the time out and reads the
 * process's clock, replaced by a manual one.
 */
#include "spatial/items/SpatialAutoClose.h"

#include "platform/ManualClock.h"

#include <gtest/gtest.h>

using namespace nuvaro::spatial;
using namespace std::chrono_literals;
using Rule = SpatialAutoClose::Rule;
using Outcome = SpatialAutoClose::Outcome;

namespace {

const QDateTime T = QDateTime(QDate(2026, 5, 1), QTime(9, 0), Qt::UTC);

QDateTime at(std::chrono::milliseconds offset) { return T.addMSecs(offset.count()); }

} // namespace

TEST(SpatialAutoClose, TimerOutcomeTable)
{
    // The early rows bracket the tolerance: 40 ms before the deadline counts as due, 60 ms does
    // not. The later keep rows use 40 s, well past either deadline, so it is the absent card, the
    // sending or the generation that holds the timer back.
    struct Case {
        const char* name;
        Rule rule;
        int timerGeneration;
        std::chrono::milliseconds now;
        bool present;
        bool sending;
        Outcome expected;
    };
    const Case cases[] = {
        {"confirmation on time", Rule::confirmation, 0, 30s, true, false, Outcome::cancel},
        {"confirmation 0.04 s early", Rule::confirmation, 0, 30s - 40ms, true, false, Outcome::cancel},
        {"confirmation 0.06 s early", Rule::confirmation, 0, 30s - 60ms, true, false, Outcome::keep},
        {"result 0.04 s early", Rule::result, 0, 4s - 40ms, true, false, Outcome::close},
        {"result 0.06 s early", Rule::result, 0, 4s - 60ms, true, false, Outcome::keep},
        {"approved late", Rule::approved, 0, 5s, true, false, Outcome::close},
        {"card removed", Rule::confirmation, 0, 40s, false, false, Outcome::keep},
        {"card sending", Rule::confirmation, 0, 40s, true, true, Outcome::keep},
        {"removed while sending", Rule::result, 0, 40s, false, true, Outcome::keep},
        {"stale timer", Rule::result, 1, 40s, true, false, Outcome::keep},
    };
    for (const Case& c : cases) {
        const SpatialAutoClose autoClose(c.rule, T);
        EXPECT_EQ(autoClose.outcome(c.timerGeneration, at(c.now), c.present, c.sending), c.expected) << c.name;
    }
}

TEST(SpatialAutoClose, TouchReArmsAllButApproved)
{
    EXPECT_EQ(SpatialAutoClose::rule(SpatialKind::confirmation), Rule::confirmation);
    EXPECT_EQ(SpatialAutoClose::rule(SpatialKind::result), Rule::result);
    EXPECT_EQ(SpatialAutoClose::rule(SpatialKind::contact), std::nullopt);

    SpatialAutoClose result(Rule::result, T);
    EXPECT_TRUE(result.resetsOnInteraction());
    EXPECT_TRUE(result.touch(at(3s)));
    EXPECT_EQ(result.deadline(), at(7s));
    EXPECT_EQ(result.generation(), 1);
    // The touch at 3 s moved the deadline to 3 + 4 = 7 s, so the timer armed for 4 s still carries
    // generation 0 and must not close the card.
    EXPECT_EQ(result.outcome(0, at(4s), true, false), Outcome::keep);
    EXPECT_EQ(result.outcome(1, at(7s), true, false), Outcome::close);

    SpatialAutoClose confirmation(Rule::confirmation, T);
    EXPECT_TRUE(confirmation.touch(at(12s)));
    EXPECT_EQ(confirmation.deadline(), at(42s));

    SpatialAutoClose approved(Rule::approved, T);
    // A refused touch must leave the object equal to this copy.
    const SpatialAutoClose before = approved;
    EXPECT_FALSE(approved.resetsOnInteraction());
    EXPECT_FALSE(approved.touch(at(1s)));
    EXPECT_EQ(approved, before);
    EXPECT_EQ(approved.deadline(), at(1500ms));
}

TEST(SpatialAutoClose, CountdownAndRemaining)
{
    const SpatialAutoClose confirmation(Rule::confirmation, T);
    EXPECT_EQ(confirmation.deadline(), at(30s));
    EXPECT_EQ(confirmation.countdownStart(), at(20s));
    EXPECT_EQ(confirmation.countdown(at(20s - 1ms)), std::nullopt);
    EXPECT_EQ(confirmation.countdown(at(20s)), 1.0);
    // The countdown spans the last 10 of the 30 seconds, so at 25 s it is (30 - 25) / 10 = 0.5.
    // Past the deadline it stays at 0.
    EXPECT_EQ(confirmation.countdown(at(25s)), 0.5);
    EXPECT_EQ(confirmation.countdown(at(31s)), 0.0);
    EXPECT_EQ(confirmation.remaining(at(25s)), 5s);
    EXPECT_EQ(confirmation.remaining(at(31s)), 0ms);

    const SpatialAutoClose result(Rule::result, T);
    EXPECT_EQ(result.countdownStart(), std::nullopt);
    EXPECT_EQ(result.countdown(at(3s)), std::nullopt);

    // Without a time, the process's clock is asked.
    nuvaro::platform::ManualClock clock(T);
    nuvaro::platform::Clock::setCurrent(&clock);
    SpatialAutoClose fromClock(Rule::result);
    EXPECT_EQ(fromClock.deadline(), at(4s));
    clock.advance(1s);
    EXPECT_EQ(fromClock.remaining(), 3s);
    // The clock is a local, so the global pointer to it is cleared before the test returns.
    nuvaro::platform::Clock::setCurrent(nullptr);
}
