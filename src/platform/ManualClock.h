#pragma once

#include "platform/Async.h"

#include <QDateTime>

#include <chrono>
#include <mutex>
#include <vector>

namespace nuvaro::platform {

// A clock that only moves when told to. sleep() returns at once after moving
// the virtual now forward by the requested duration, and records the
// duration, so a retry schedule runs instantly and can be asserted:
//
//   ManualClock clock;
//   Clock::setCurrent(&clock);
//   ... run the code under test ...
//   EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::milliseconds>{1s, 2s, 4s}));
//
// Thread-safe.
class ManualClock final : public Clock {
public:
    // Starts at `start` (2024-01-01T00:00:00Z by default).
    explicit ManualClock(QDateTime start = defaultStart());

    // The virtual now (UTC, millisecond precision).
    QDateTime now() const override;

    // Records `duration` and advances now() by it, then resolves to true.
    // A token that is already cancelled resolves to false without advancing
    // or recording.
    QCoro::Task<bool> sleep(std::chrono::milliseconds duration, CancelToken cancel = {}) override;

    // Moves now() forward (or back, for a negative duration).
    void advance(std::chrono::milliseconds duration);

    // Sets now() (converted to UTC and truncated to milliseconds).
    void setNow(const QDateTime& now);

    // Every duration sleep() was asked for, in order.
    std::vector<std::chrono::milliseconds> sleeps() const;

    // Forgets the recorded sleeps.
    void clearSleeps();

    static QDateTime defaultStart();

private:
    mutable std::mutex m_mutex;
    qint64 m_nowMs = 0;
    std::vector<std::chrono::milliseconds> m_sleeps;
};

} // namespace nuvaro::platform
