#include "platform/ProcessMemory.h"

#include <gtest/gtest.h>

#include <barrier>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using nuvaro::platform::processMemory;

constexpr qint64 kMiB = 1024 * 1024;

// What an encoder thread does: fills many middle-sized blocks (below the
// size the allocator maps on its own), then frees all but the last, which
// keeps the freed space from being the top of its heap.
void churn(qint64 bytes, std::vector<void*>& kept)
{
    constexpr std::size_t kBlock = 64 * 1024;
    std::vector<void*> blocks;
    for (qint64 done = 0; done < bytes; done += kBlock) {
        void* block = std::malloc(kBlock);
        std::memset(block, 0x5a, kBlock);
        blocks.push_back(block);
    }
    kept.push_back(blocks.back());
    blocks.pop_back();
    for (void* block : blocks)
        std::free(block);
}

TEST(ProcessMemory, WhatAThreadFreedGoesBackToTheSystem)
{
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer's allocator keeps freed blocks in its quarantine";
#endif
    std::vector<void*> kept;
    std::thread([&] { churn(48 * kMiB, kept); }).join();
    const qint64 before = processMemory().resident;
    const int releases = nuvaro::platform::freeMemoryReleases();
    nuvaro::platform::releaseFreeMemory();
    const qint64 after = processMemory().resident;
    EXPECT_EQ(nuvaro::platform::freeMemoryReleases(), releases + 1);
    ASSERT_GT(before, 0);
    EXPECT_LT(after, before - 32 * kMiB) << "resident " << before / kMiB << " MiB before, " << after / kMiB
                                         << " MiB after";
    for (void* block : kept)
        std::free(block);
}

TEST(ProcessMemory, ThreadsShareABoundedNumberOfArenas)
{
    nuvaro::platform::boundArenas();
    // Sixteen threads allocating at once, each holding its blocks until all
    // have allocated: without the bound each would get an arena of its own.
    constexpr int kThreads = 16;
    std::barrier allocated(kThreads + 1);
    std::barrier done(kThreads + 1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&] {
            std::vector<void*> blocks;
            for (int n = 0; n < 2000; ++n)
                blocks.push_back(std::malloc(256));
            allocated.arrive_and_wait();
            done.arrive_and_wait();
            for (void* block : blocks)
                std::free(block);
        });
    allocated.arrive_and_wait();
    const int arenas = processMemory().arenas;
    done.arrive_and_wait();
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_GE(arenas, 1);
    EXPECT_LE(arenas, nuvaro::platform::kAllocatorArenas);
}

} // namespace
