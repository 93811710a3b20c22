#pragma once

#include <QtGlobal>

namespace nuvaro::platform {

// What this process's memory holds now, in bytes; -1 where unknown.
struct ProcessMemory {
    // Pages of this process in RAM (the kernel's VmRSS).
    qint64 resident = -1;
    // Bytes the allocator handed out and that were not freed yet.
    qint64 heapInUse = -1;
    // Bytes the allocator took from the system, in use or free, counting
    // free pages it handed back (releaseFreeMemory()), which are no longer
    // resident: an upper bound, not what it holds in RAM.
    qint64 heapHeld = -1;
    // The allocator's arenas: the main one and one per group of threads
    // that allocated at the same time.
    int arenas = -1;
};

ProcessMemory processMemory();

// At most this many arenas once boundArenas() ran.
constexpr int kAllocatorArenas = 4;

// Lets the allocator make at most kAllocatorArenas arenas. Its default is
// eight per core: each thread that meets contention gets an arena of its own,
// and the encoder, decoder and transfer threads of every recording and
// upload leave free memory scattered over dozens of them, which stays
// resident. Called first thing in main(), before any thread starts.
void boundArenas();

// Hands the memory the allocator holds free back to the system. The
// encoders, decoders and transfers of a capture free hundreds of megabytes
// in large blocks on threads of their own; the allocator keeps those in
// per-thread arenas, where they stay resident until something reuses them.
// Called when such work ends (a recording written, an upload done). Takes a
// few milliseconds per hundred megabytes; any thread.
void releaseFreeMemory();
// releaseFreeMemory() on the main loop's next turn, once what the current
// event drops is gone; calls made before then release once.
void releaseFreeMemorySoon();
// How many times releaseFreeMemory() ran in this process (for tests).
int freeMemoryReleases();

} // namespace nuvaro::platform
