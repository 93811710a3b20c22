#pragma once

// The overlay's fake time: the waits' clock, the animations' scheduler and
// the host clock that stamps mouse and hand input, installed while it lives
// and moved together.

#include "platform/Async.h"
#include "platform/ManualScheduler.h"
#include "platform/media/HostClock.h"
#include "support/SteppedClock.h"

#include <chrono>

namespace nuvaro::test {

struct SpatialOverlayClocks {
    SpatialOverlayClocks()
    {
        platform::Clock::setCurrent(&clock);
        platform::Scheduler::setCurrent(&scheduler);
        platform::media::HostClock::setCurrent(&host);
    }
    ~SpatialOverlayClocks()
    {
        platform::media::HostClock::setCurrent(nullptr);
        platform::Scheduler::setCurrent(nullptr);
        platform::Clock::setCurrent(nullptr);
    }
    SpatialOverlayClocks(const SpatialOverlayClocks&) = delete;
    SpatialOverlayClocks& operator=(const SpatialOverlayClocks&) = delete;

    // One step of time for all three.
    void advance(std::chrono::milliseconds step)
    {
        host.advance(step);
        scheduler.advance(step);
        clock.advance(step);
    }

    SteppedClock clock;
    platform::ManualScheduler scheduler;
    platform::media::ManualHostClock host;
};

} // namespace nuvaro::test
