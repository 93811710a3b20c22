#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>

namespace nuvaro::platform::media {

// The one monotonic clock that stamps screen, audio and camera samples, so
// that samples of every source share one time base and can be compared.
// Times are nanoseconds since an unspecified start; the real clock is
// CLOCK_MONOTONIC, the clock PulseAudio and V4L2 stamp with, so their
// timestamps need no conversion.
//
// Code that stamps or waits on sample time asks HostClock::current(); tests
// install a ManualHostClock and script time. Thread-safe.
class HostClock {
public:
    using Time = std::chrono::nanoseconds;

    virtual ~HostClock() = default;

    virtual Time now() const = 0;

    // True for a clock that moves only when told to. Waiters on such a clock
    // cannot sleep until a deadline; they wake on its change listeners instead.
    virtual bool isScripted() const { return false; }

    // Runs `listener` (on the thread that moved the clock) after every change
    // of now(). Only scripted clocks ever call it; returns 0 for others.
    virtual int addChangeListener(std::function<void()> listener);
    virtual void removeChangeListener(int id);

    // The real clock (CLOCK_MONOTONIC).
    static HostClock& system();

    // system() unless setCurrent() installed another clock.
    static HostClock& current();

    // Installs `clock` as current() for the whole process (nullptr restores
    // system()). The caller keeps it alive while installed. Objects that took
    // the clock when they were made keep theirs.
    static void setCurrent(HostClock* clock);
};

// A host clock that only moves when told to, for timing rules on scripted time.
class ManualHostClock final : public HostClock {
public:
    explicit ManualHostClock(Time start = std::chrono::seconds(1000));

    Time now() const override;
    bool isScripted() const override { return true; }
    int addChangeListener(std::function<void()> listener) override;
    void removeChangeListener(int id) override;

    // Moves now() forward by `duration` (a negative one is ignored: the clock
    // is monotonic) and tells the listeners.
    void advance(Time duration);

private:
    mutable std::mutex m_mutex;
    Time m_now;
    int m_nextId = 1;
    std::map<int, std::function<void()>> m_listeners;
};

} // namespace nuvaro::platform::media
