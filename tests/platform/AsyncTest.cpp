/*
 * Checks cancellable waiting: the clocks whose sleeps a coroutine awaits, and the tokens that end
 * those sleeps early. A manual clock replaces the current one to test a retry schedule without
 * waiting, while the system clock is tested with short real sleeps. Copies of a token share one
 * state, which is how a cancel on another thread or through a copy reaches the waiting code.
 */
#include "platform/Async.h"
#include "platform/ManualClock.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;
using nuvaro::platform::CancelGuard;
using nuvaro::platform::CancelToken;
using nuvaro::platform::Clock;
using nuvaro::platform::ManualClock;

namespace {

// A caller's retry loop: waits 1, 2, 4, 8 s between five attempts that all fail.
QCoro::Task<int> retryWithBackoff(CancelToken cancel)
{
    int attempts = 0;
    std::chrono::milliseconds wait = 1s;
    for (;;) {
        ++attempts;
        // The last attempt returns before any wait, so five attempts make four sleeps: 1 + 2 + 4 +
        // 8 = 15 s.
        if (attempts == 5)
            co_return attempts;
        // A false result means the sleep was cancelled, and the loop gives up with the attempts
        // made so far.
        if (!co_await Clock::current().sleep(wait, cancel))
            co_return attempts;
        wait *= 2;
    }
}

} // namespace

TEST(ManualClock, SleepsReturnAtOnceAdvanceNowAndRecordTheSchedule)
{
    ManualClock clock;
    Clock::setCurrent(&clock);
    const QDateTime start = clock.now();

    QElapsedTimer wall;
    wall.start();
    EXPECT_EQ(QCoro::waitFor(retryWithBackoff({})), 5);
    // The clock moved 15 s, yet under one real second may pass, which shows that nothing truly
    // slept.
    EXPECT_LT(wall.elapsed(), 1000);

    EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::milliseconds>{1s, 2s, 4s, 8s}));
    EXPECT_EQ(start.msecsTo(clock.now()), 15000);
    EXPECT_EQ(clock.now().timeSpec(), Qt::UTC);

    // A cancelled token stops the loop without sleeping again.
    clock.clearSleeps();
    CancelToken cancelled;
    cancelled.cancel();
    // The first attempt still runs, because the token is looked at only in the sleep after it.
    EXPECT_EQ(QCoro::waitFor(retryWithBackoff(cancelled)), 1);
    EXPECT_TRUE(clock.sleeps().empty());
    // The manual clock is a local, so the current clock must stop pointing at it before it goes
    // out of scope.
    Clock::setCurrent(nullptr);
    EXPECT_EQ(&Clock::current(), &Clock::system());
}

TEST(CancelToken, CallbacksRunOnceAndCopiesShareTheState)
{
    CancelToken token;
    const CancelToken copy = token;
    int first = 0;
    int removed = 0;
    token.onCancel([&] { ++first; });
    const auto id = copy.onCancel([&] { ++removed; });
    // The callback was added through the copy and is removed before any cancel, so it must not
    // run.
    copy.removeCallback(id);

    copy.cancel();
    token.cancel();
    EXPECT_TRUE(token.isCancelled());
    EXPECT_EQ(first, 1);
    EXPECT_EQ(removed, 0);

    // Registered after the fact: runs at once, on this thread.
    int late = 0;
    // An id of 0 means nothing stays registered, so there is nothing to remove later.
    EXPECT_EQ(token.onCancel([&] { ++late; }), 0u);
    EXPECT_EQ(late, 1);

    // Default-constructed tokens own separate state.
    EXPECT_FALSE(CancelToken().isCancelled());
}

TEST(ChildCancel, FollowsItsParentWhileItLivesAndNeverCancelsIt)
{
    CancelToken parent;
    {
        const nuvaro::platform::ChildCancel child(parent);
        child.cancel();
        EXPECT_TRUE(child.token().isCancelled());
        EXPECT_FALSE(parent.isCancelled());
    }
    CancelToken kept;
    {
        const nuvaro::platform::ChildCancel child(parent);
        // This copy shares the child's state and outlives the child, which lets the state be read
        // after the block.
        kept = child.token();
        parent.cancel();
        EXPECT_TRUE(kept.isCancelled());
    }
    // Once gone, a child no longer hears of its parent.
    CancelToken other;
    CancelToken unlinked;
    {
        const nuvaro::platform::ChildCancel child(other);
        unlinked = child.token();
    }
    other.cancel();
    EXPECT_FALSE(unlinked.isCancelled());
}

TEST(CancelToken, WatchRunsOnTheContextThreadAndNeverAfterItsGuard)
{
    CancelToken token;
    QObject context;
    std::atomic<int> runs{0};
    std::thread::id ranOn;
    CancelGuard guard = token.watch(&context, [&] {
        ranOn = std::this_thread::get_id();
        ++runs;
    });
    // Joining makes sure the cancel has happened before the count is read.
    std::thread([&] { token.cancel(); }).join();
    EXPECT_EQ(runs, 0); // queued, not run on the cancelling thread
    // The queued callback needs the context thread's event loop to deliver it.
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(ranOn, std::this_thread::get_id());

    // A cancellation queued before the guard ends is dropped with it.
    CancelToken second;
    std::atomic<int> dropped{0};
    CancelGuard secondGuard = second.watch(&context, [&] { ++dropped; });
    second.cancel();
    secondGuard.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(dropped, 0);
}

TEST(SystemClock, SleepsTheFullTimeOrWakesEarlyOnCancel)
{
    Clock& clock = Clock::system();
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_TRUE(QCoro::waitFor(clock.sleep(50ms)));
    // Slightly under 50 ms, to allow for a timer that fires a little early.
    EXPECT_GE(elapsed.elapsed(), 45);

    // Cancelled from another thread while a long sleep is pending.
    CancelToken cancel;
    // The token is captured by copy; the shared state still carries the cancel to the sleep below.
    std::thread canceller([cancel] {
        std::this_thread::sleep_for(100ms);
        cancel.cancel();
    });
    elapsed.restart();
    EXPECT_FALSE(QCoro::waitFor(clock.sleep(30s, cancel)));
    EXPECT_LT(elapsed.elapsed(), 5000);
    // Destroying a thread that is still joinable would end the program.
    canceller.join();

    // Already cancelled: no wait at all.
    elapsed.restart();
    EXPECT_FALSE(QCoro::waitFor(clock.sleep(30s, cancel)));
    EXPECT_LT(elapsed.elapsed(), 1000);

    const QDateTime now = clock.now();
    EXPECT_EQ(now.timeSpec(), Qt::UTC);
    EXPECT_LT(qAbs(now.msecsTo(QDateTime::currentDateTimeUtc())), 5000);
}
