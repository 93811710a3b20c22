#pragma once

#include "platform/media/HostClock.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace nuvaro::platform::media {

// One thread that runs work items one at a time, in the order they were
// posted, plus timers on the same thread (the recording session's queue, the
// mixdown's worker). Timers follow the executor's HostClock, so a
// ManualHostClock drives them in tests.
//
//   SerialExecutor queue(QStringLiteral("com.nuvaro.rodedivodedazu.session"));
//   queue.post(SerialExecutor::bind(weakSelf, [](Session& s) { s.step(); }));
//
// All members are thread-safe.
class SerialExecutor {
public:
    using Work = std::function<void()>;
    using TimerId = std::uint64_t;

    // Starts the thread. The thread is named after the label's last
    // dot-separated parts that fit the system's 15 characters ("mix.audio").
    // `clock` must outlive the executor.
    explicit SerialExecutor(QString label, HostClock& clock = HostClock::current());

    // stop(). When called on the executor's own thread (the last owner let go
    // from inside a work item), the thread finishes the running item, drops
    // the rest and ends on its own.
    ~SerialExecutor();

    SerialExecutor(const SerialExecutor&) = delete;
    SerialExecutor& operator=(const SerialExecutor&) = delete;

    const QString& label() const;

    // True on the executor's own thread.
    bool isCurrent() const;

    // Queues `work` behind everything posted before. Dropped once stop() began.
    void post(Work work);

    // Runs `work` once, `delay` after now on the executor's clock, unless
    // cancelled first.
    TimerId postAfter(HostClock::Time delay, Work work);

    // Runs `work` every `interval` (the first time one interval from now)
    // until cancelled. A late executor skips the missed ticks instead of
    // running them in a burst. An interval below 1 ms counts as 1 ms.
    TimerId postEvery(HostClock::Time interval, Work work);

    // After this returns the timer never starts again; when it is running on
    // another thread at this moment, that run completes. Unknown ids are
    // ignored.
    void cancelTimer(TimerId id);

    // Runs `work` behind everything posted before and waits until it ran.
    // On the executor's own thread it runs at once. False (not run) once
    // stop() began.
    bool sync(const Work& work);

    // Runs what is queued (not the timers that are not due), then ends the
    // thread and waits for it. Later posts are dropped. Idempotent.
    void stop();

    // A work item that calls `work(target)` only when `target` is still
    // alive when the item runs; the target stays alive while it runs.
    template <typename T, typename F>
    static Work bind(std::weak_ptr<T> target, F work)
    {
        return [target = std::move(target), work = std::move(work)]() mutable {
            if (const std::shared_ptr<T> alive = target.lock())
                work(*alive);
        };
    }

private:
    struct Core;
    std::shared_ptr<Core> m_core;
    std::mutex m_stopMutex;
    std::thread m_thread;
};

} // namespace nuvaro::platform::media
