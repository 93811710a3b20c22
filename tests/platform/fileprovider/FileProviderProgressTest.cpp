/*
 * Checks Progress, a count of completed units out of a total that several threads may raise at
 * once. A child stands for a number of its parent's units: its fraction counts while it runs, and
 * the units join the parent's own count when it finishes. Cancelling travels from parent to child
 * but not back, and runs the handler and the token callbacks once.
 */
#include "platform/fileprovider/Progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using nuvaro::platform::fp::Progress;

TEST(FileProviderProgress, ConcurrentIncrementsAreCappedAtTheTotal)
{
    // Eight threads add 1000 single units each, 8000 in all. A total of 100000 leaves that as it
    // is, while a total of 5000 stops the count there.
    const auto run = [](qint64 total) {
        auto progress = Progress::create(total);
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([progress] {
                for (int i = 0; i < 1000; ++i)
                    progress->addCompletedUnits(1);
            });
        for (auto& thread : threads)
            thread.join();
        return progress->completedUnitCount();
    };
    EXPECT_EQ(run(100000), 8000);
    EXPECT_EQ(run(5000), 5000);
    auto progress = Progress::create(10);
    // The return value is the count after the call, held between 0 and the total: -5 leaves 0, and
    // 25 on a total of 10 gives 10.
    EXPECT_EQ(progress->addCompletedUnits(-5), 0);
    EXPECT_FALSE(progress->isFinished());
    EXPECT_EQ(progress->addCompletedUnits(25), 10);
    EXPECT_TRUE(progress->isFinished());
    EXPECT_DOUBLE_EQ(progress->fractionCompleted(), 1.0);
    // A total of 0 gives a fraction of 0 and not a division by zero.
    EXPECT_DOUBLE_EQ(Progress::create(0)->fractionCompleted(), 0.0);
}

TEST(FileProviderProgress, ChildrenStandForTheirPendingUnits)
{
    auto parent = Progress::create(10);
    auto download = Progress::create(100);
    auto upload = Progress::create(50);
    int changes = 0;
    parent->addObserver([&changes] { ++changes; });
    parent->addChild(download, 4);
    parent->addChild(upload, 6);
    // Adding children may notify too, so the count is taken here and only later changes are
    // credited to the download.
    const int afterAdding = changes;

    download->setCompletedUnitCount(50);
    EXPECT_GT(changes, afterAdding);
    // Half of the download's 4 units is 2, and 2 of 10 is 0.2. The parent's own count stays at 0
    // until the child is finished.
    EXPECT_DOUBLE_EQ(parent->fractionCompleted(), 0.2);
    EXPECT_EQ(parent->completedUnitCount(), 0);

    // A finished child's units join the parent's own count.
    download->setCompletedUnitCount(100);
    EXPECT_EQ(parent->completedUnitCount(), 4);
    upload->addCompletedUnits(25);
    // The finished download gives 4 and half of the upload's 6 units gives 3, so 7 of 10.
    EXPECT_DOUBLE_EQ(parent->fractionCompleted(), 0.7);
    upload->addCompletedUnits(25);
    EXPECT_EQ(parent->completedUnitCount(), 10);
    EXPECT_TRUE(parent->isFinished());

    // A child that finished before it was added counts at once.
    auto done = Progress::create(1);
    done->setCompletedUnitCount(1);
    auto other = Progress::create(2);
    other->addChild(done, 1);
    EXPECT_EQ(other->completedUnitCount(), 1);
}

TEST(FileProviderProgress, CancellationReachesTokenChildrenAndHandlerOnce)
{
    auto parent = Progress::create(2);
    auto child = Progress::create(1);
    parent->addChild(child, 1);
    std::atomic<int> handled = 0;
    parent->setCancellationHandler([&handled] { ++handled; });
    std::atomic<int> tokenCallbacks = 0;
    parent->cancelToken().onCancel([&tokenCallbacks] { ++tokenCallbacks; });

    // Four threads cancel at the same time, so a handler and a callback that ran once show that
    // just one of the calls took effect.
    std::vector<std::thread> cancellers;
    for (int i = 0; i < 4; ++i)
        cancellers.emplace_back([parent] { parent->cancel(); });
    for (auto& thread : cancellers)
        thread.join();
    EXPECT_TRUE(parent->isCancelled());
    EXPECT_TRUE(parent->cancelToken().isCancelled());
    EXPECT_TRUE(child->isCancelled());
    EXPECT_TRUE(child->cancelToken().isCancelled());
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(tokenCallbacks, 1);

    // Late additions: a handler runs at once, a child is cancelled at once.
    bool late = false;
    parent->setCancellationHandler([&late] { late = true; });
    EXPECT_TRUE(late);
    auto lateChild = Progress::create(1);
    parent->addChild(lateChild, 1);
    EXPECT_TRUE(lateChild->isCancelled());
    // Cancelling a child leaves its parent alone.
    auto another = Progress::create(1);
    auto anotherChild = Progress::create(1);
    another->addChild(anotherChild, 1);
    anotherChild->cancel();
    EXPECT_FALSE(another->isCancelled());
}
