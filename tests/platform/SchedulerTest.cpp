/*
 * Checks the same scheduling interface in two forms: one whose time moves when the test advances
 * it, and the system one that runs on Qt's event loop. Tasks are queued once or repeatedly,
 * optionally bound to a QObject, and controlled through the handle they return. The manual tests
 * can demand exact times and order; the system test waits on conditions, since real timers may be
 * late.
 */
#include "platform/ManualClock.h"
#include "platform/ManualScheduler.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using nuvaro::platform::ManualClock;
using nuvaro::platform::ManualScheduler;
using nuvaro::platform::Scheduler;

TEST(ManualScheduler, RunsDueTasksInTimeOrderAtTheirOwnTime)
{
    ManualClock clock;
    const QDateTime start = clock.now();
    ManualScheduler scheduler(&clock);
    std::vector<std::string> log;
    // The time is read while the task runs, so the log shows whether the scheduler stood at the
    // task's due time or had already jumped to the end of the advance.
    auto stamp = [&](const char* what) {
        log.push_back(std::string(what) + "@" + std::to_string(scheduler.now().count()));
    };
    scheduler.after(300ms, nullptr, [&] { stamp("late"); });
    scheduler.after(100ms, nullptr, [&] {
        stamp("early");
        // Scheduled while advancing, due within the same advance.
        scheduler.after(50ms, nullptr, [&] { stamp("nested"); });
    });
    scheduler.after(100ms, nullptr, [&] { stamp("same-time-second"); });
    Scheduler::Handle ticks = scheduler.every(120ms, nullptr, [&] { stamp("tick"); });

    // The nested task is due at 100 + 50 = 150 and so falls between the ticks at 120 and 240. The
    // task at 300 lies past the end and stays queued.
    scheduler.advance(250ms);
    EXPECT_EQ(log, (std::vector<std::string>{"early@100", "same-time-second@100", "tick@120", "nested@150",
                                             "tick@240"}));
    // Time goes on to the full 250 after the last task at 240, and the attached clock moves by the
    // same amount.
    EXPECT_EQ(scheduler.now(), 250ms);
    EXPECT_EQ(start.msecsTo(clock.now()), 250);

    ticks.cancel();
    EXPECT_FALSE(ticks.isActive());
    log.clear();
    // This runs from 250 to 1250. An uncancelled tick would have come at 360; now the late task is
    // the last one, and the queue ends empty.
    scheduler.advance(1s);
    EXPECT_EQ(log, (std::vector<std::string>{"late@300"}));
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST(ManualScheduler, ATaskOfADestroyedTargetOrACancelledOneNeverRuns)
{
    ManualScheduler scheduler;
    int runs = 0;
    auto target = std::make_unique<QObject>();
    Scheduler::Handle bound = scheduler.every(10ms, target.get(), [&] { ++runs; });
    // Declared before it is assigned so that the task can capture it by reference and cancel
    // itself while running.
    Scheduler::Handle selfCancelling;
    selfCancelling = scheduler.every(10ms, nullptr, [&] {
        ++runs;
        selfCancelling.cancel();
    });
    scheduler.advance(10ms);
    // One run from each of the two repeating tasks. The self-cancelling one is finished now, and
    // the other ends with its target below, so the count must stay at 2.
    EXPECT_EQ(runs, 2);
    target.reset();
    EXPECT_FALSE(bound.isActive());
    scheduler.advance(100ms);
    EXPECT_EQ(runs, 2);
}

TEST(SystemScheduler, RunsOnTheEventLoopAndDropsTasksOfDestroyedTargets)
{
    Scheduler& scheduler = Scheduler::system();
    int once = 0;
    int repeated = 0;
    int orphaned = 0;
    const Scheduler::Handle single = scheduler.after(20ms, nullptr, [&] { ++once; });
    Scheduler::Handle repeat = scheduler.every(10ms, nullptr, [&] { ++repeated; });
    auto target = std::make_unique<QObject>();
    const Scheduler::Handle bound = scheduler.after(20ms, target.get(), [&] { ++orphaned; });
    // Beyond what a QTimer counts (about 24.8 days): must not wrap round
    // and run at once.
    Scheduler::Handle distant = scheduler.after(std::chrono::hours(24 * 30), nullptr, [&] { ++orphaned; });
    // The target goes before the event loop has had a turn, so its task cannot have run already.
    target.reset();
    EXPECT_FALSE(bound.isActive());

    QElapsedTimer waited;
    waited.start();
    // Waits for the results rather than a fixed time, so a slow machine does not fail the test;
    // the five seconds bound the loop if a timer never fires.
    while ((once == 0 || repeated < 3) && waited.elapsed() < 5000)
        QTest::qWait(5);
    EXPECT_EQ(once, 1);
    EXPECT_FALSE(single.isActive());
    EXPECT_GE(repeated, 3);
    repeat.cancel();
    const int stopped = repeated;
    // Five periods of the cancelled 10 ms task, enough for a surviving timer to show itself.
    QTest::qWait(50);
    EXPECT_EQ(repeated, stopped);
    EXPECT_EQ(orphaned, 0);
    EXPECT_TRUE(distant.isActive());
    // The task refers to a counter local to this test, so it is cancelled before that counter goes
    // out of scope.
    distant.cancel();
}
