#pragma once

#include "platform/Scheduler.h"

#include <QPointer>

#include <chrono>
#include <cstdint>
#include <vector>

namespace nuvaro::platform {

class ManualClock;

// A scheduler whose time moves only when told to, for tests of timed
// sequences (an auto-hide, a fade, an animation):
//
//   ManualScheduler scheduler;
//   Scheduler::setCurrent(&scheduler);
//   toast.show(...);
//   scheduler.advance(2s);   // runs whatever fell due, in time order
//
// Tasks run inside advance() on the calling thread, never by themselves.
// Main thread only.
class ManualScheduler final : public Scheduler {
public:
    // With a clock, advance() moves that clock forward by the same time, so
    // that code reading Clock::current() sees the same passage of time.
    explicit ManualScheduler(ManualClock* clock = nullptr);

    std::chrono::milliseconds now() const override { return m_now; }
    Handle after(std::chrono::milliseconds delay, const QObject* target, Task task) override;
    Handle every(std::chrono::milliseconds interval, const QObject* target, Task task) override;

    // Moves time forward by `duration`, running every task that falls due on
    // the way at its own time (now() reads that time while it runs), in the
    // order of their times, tasks due at the same time in the order they
    // were scheduled. Tasks scheduled while advancing run too when they fall
    // due within `duration`.
    void advance(std::chrono::milliseconds duration);

    // The tasks that may still run (not cancelled, target alive, one-shot
    // tasks not yet run).
    std::size_t pendingCount() const;

private:
    struct Entry {
        std::uint64_t order = 0;
        std::chrono::milliseconds due{0};
        std::chrono::milliseconds interval{0}; // 0: once
        std::shared_ptr<Handle::State> state;
        Task task;
    };
    Handle schedule(std::chrono::milliseconds delay, std::chrono::milliseconds interval, const QObject* target,
                    Task task);
    bool isLive(const Entry& entry) const;

    ManualClock* m_clock = nullptr;
    std::chrono::milliseconds m_now{0};
    std::uint64_t m_nextOrder = 0;
    std::vector<Entry> m_entries;
};

} // namespace nuvaro::platform
