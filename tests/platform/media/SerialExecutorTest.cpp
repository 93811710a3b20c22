/*
 * Pins down the serial work queue: order and thread of posted items, weakly bound work, timers,
 * stopping, and destruction from inside an item. An empty sync() serves as a barrier: it returns
 * after the items queued before it have run, so what they wrote can be read afterwards without a
 * lock. One timer test moves a manual clock by hand and then syncs; the other waits on the real
 * clock.
 */
#include "platform/media/HostClock.h"
#include "platform/media/SerialExecutor.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using nuvaro::platform::media::HostClock;
using nuvaro::platform::media::ManualHostClock;
using nuvaro::platform::media::SerialExecutor;

namespace {

// Linux keeps at most 15 characters of a thread name; the buffer is larger and starts zeroed, so a
// failed call yields an empty string.
std::string currentThreadName()
{
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

} // namespace

TEST(SerialExecutor, RunsPostedWorkInOrderOnItsOwnNamedThread)
{
    // The expected name is the end of the label and may contain a dot: "mix.audio" shows that more
    // than the last component is kept.
    const struct {
        const char* label;
        const char* threadName;
    } rows[] = {
        {"com.nuvaro.rodedivodedazu.session", "session"},
        {"com.nuvaro.rodedivodedazu.mix.audio", "mix.audio"},
        {"short", "short"},
    };
    for (const auto& row : rows) {
        SerialExecutor queue(QString::fromLatin1(row.label));
        std::vector<int> order;
        std::string name;
        bool onQueue = false;
        // Two posting threads: each one's items keep their order, and no two
        // items ever run at once (the vector is not locked).
        std::thread other([&] {
            for (int i = 0; i < 500; ++i)
                queue.post([&order, i] { order.push_back(1000 + i); });
        });
        for (int i = 0; i < 500; ++i)
            queue.post([&order, i] { order.push_back(i); });
        // All 1000 posts are done once the thread is joined, so the sync below is queued after
        // them.
        other.join();
        queue.sync([&] {
            name = currentThreadName();
            onQueue = queue.isCurrent();
        });
        EXPECT_EQ(name, row.threadName) << row.label;
        EXPECT_TRUE(onQueue);
        EXPECT_FALSE(queue.isCurrent());
        ASSERT_EQ(order.size(), 1000u);
        // Each start value is one below the first item of its series, 0 and 1000, so v > last
        // holds from the first element on.
        int lastMine = -1;
        int lastOther = 999;
        for (int v : order) {
            int& last = v >= 1000 ? lastOther : lastMine;
            EXPECT_GT(v, last);
            last = v;
        }
    }
}

TEST(SerialExecutor, WorkBoundToATargetThatIsGoneDoesNothing)
{
    SerialExecutor queue(QStringLiteral("bind"));
    auto alive = std::make_shared<int>(0);
    auto gone = std::make_shared<int>(0);
    std::weak_ptr<int> goneWeak = gone;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    queue.post([released] { released.wait(); }); // holds the queue while the target goes
    queue.post(SerialExecutor::bind(std::weak_ptr<int>(alive), [](int& v) { ++v; }));
    queue.post(SerialExecutor::bind(goneWeak, [](int& v) { ++v; }));
    // Drops the sole strong reference while the first item still blocks the queue, so the bound
    // item is queued before its target dies but runs after.
    gone.reset();
    release.set_value();
    queue.sync([] {});
    EXPECT_EQ(*alive, 1);
    EXPECT_TRUE(goneWeak.expired());
}

TEST(SerialExecutor, TimersFollowAScriptedClock)
{
    ManualHostClock clock;
    SerialExecutor queue(QStringLiteral("timers"), clock);
    std::atomic<int> once = 0;
    std::atomic<int> ticks = 0;
    std::atomic<int> cancelled = 0;
    queue.postAfter(100ms, [&] { ++once; });
    const auto every = queue.postEvery(50ms, [&] { ++ticks; });
    const auto dropped = queue.postAfter(10ms, [&] { ++cancelled; });
    // Cancelled before the clock moves, so the 10 ms deadline passes later without a call.
    queue.cancelTimer(dropped);

    queue.sync([] {});
    EXPECT_EQ(once, 0);
    EXPECT_EQ(ticks, 0);

    clock.advance(50ms);
    queue.sync([] {});
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(once, 0);

    // At 100 ms the one-shot and the second 50 ms tick are both due.
    clock.advance(50ms);
    queue.sync([] {});
    EXPECT_EQ(once, 1);
    EXPECT_EQ(ticks, 2);

    // A long stall runs the repeating timer once, not once per missed tick,
    // and the next tick keeps the original phase.
    clock.advance(1s + 10ms);
    queue.sync([] {});
    EXPECT_EQ(ticks, 3);
    // The clock stood at 1110 ms; 40 more reach 1150, a multiple of 50. Counting from the late run
    // would have put the next tick at 1160.
    clock.advance(40ms);
    queue.sync([] {});
    EXPECT_EQ(ticks, 4);

    queue.cancelTimer(every);
    clock.advance(1s);
    queue.sync([] {});
    EXPECT_EQ(ticks, 4);
    EXPECT_EQ(once, 1);
    EXPECT_EQ(cancelled, 0);
}

TEST(SerialExecutor, RealClockTimersFireWithoutPosts)
{
    SerialExecutor queue(QStringLiteral("realtime"));
    std::promise<HostClock::Time> fired;
    const HostClock::Time start = HostClock::system().now();
    queue.postAfter(20ms, [&] { fired.set_value(HostClock::system().now()); });
    auto result = fired.get_future();
    ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
    EXPECT_GE(result.get() - start, 20ms);
}

TEST(SerialExecutor, StopRunsWhatIsQueuedAndDropsLaterWork)
{
    std::vector<int> ran;
    {
        SerialExecutor queue(QStringLiteral("stop"));
        for (int i = 0; i < 50; ++i)
            queue.post([&ran, i] { ran.push_back(i); });
        // Due in an hour: stop() finishes posted work but does not wait for timers.
        queue.postAfter(1h, [&ran] { ran.push_back(-1); });
        queue.stop();
        queue.post([&ran] { ran.push_back(-2); });
        EXPECT_FALSE(queue.sync([&ran] { ran.push_back(-3); }));
    }
    // Exactly 50 entries ending in 49 rule out the three negative markers.
    ASSERT_EQ(ran.size(), 50u);
    EXPECT_EQ(ran.back(), 49);
}

TEST(SerialExecutor, TheLastOwnerMayLetGoFromInsideAWorkItem)
{
    auto queue = std::make_shared<SerialExecutor>(QStringLiteral("selfrelease"));
    std::weak_ptr<SerialExecutor> weak = queue;
    std::promise<void> go;
    std::promise<bool> released;
    // The lambda holds its own reference and waits on a promise, so the test's reference is gone
    // before owner.reset() runs. It is mutable because reset() changes the capture.
    queue->post([owner = queue, started = go.get_future().share(), &released, weak]() mutable {
        started.wait();
        owner.reset(); // the last reference: the executor ends on its own thread
        released.set_value(weak.expired());
    });
    queue.reset();
    go.set_value();
    auto result = released.get_future();
    ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(result.get());
}
