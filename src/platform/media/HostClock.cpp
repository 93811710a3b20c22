/*
 * Supplies the current time either from the system's monotonic clock or from a scripted clock that
 * keeps its time and listeners under one mutex. Callers reach whichever is installed through one
 * atomic pointer, where null stands for the system's.
 */
#include "platform/media/HostClock.h"

#include <atomic>
#include <ctime>
#include <vector>

namespace nuvaro::platform::media {
namespace {

class MonotonicClock final : public HostClock {
public:
    Time now() const override
    {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
    }
};

std::atomic<HostClock*> gCurrent{nullptr};

} // namespace

// 0 cannot be mistaken for a scripted clock's listener, as those ids count up from 1.
int HostClock::addChangeListener(std::function<void()>) { return 0; }

void HostClock::removeChangeListener(int) {}

HostClock& HostClock::system()
{
    static MonotonicClock clock;
    return clock;
}

HostClock& HostClock::current()
{
    // Loaded once, so a setCurrent(nullptr) between the test and the dereference cannot turn this
    // into a null reference.
    HostClock* installed = gCurrent.load();
    return installed ? *installed : system();
}

void HostClock::setCurrent(HostClock* clock) { gCurrent.store(clock); }

ManualHostClock::ManualHostClock(Time start) : m_now(start) {}

HostClock::Time ManualHostClock::now() const
{
    std::lock_guard lock(m_mutex);
    return m_now;
}

int ManualHostClock::addChangeListener(std::function<void()> listener)
{
    std::lock_guard lock(m_mutex);
    const int id = m_nextId++;
    m_listeners.emplace(id, std::move(listener));
    return id;
}

void ManualHostClock::removeChangeListener(int id)
{
    std::lock_guard lock(m_mutex);
    m_listeners.erase(id);
}

void ManualHostClock::advance(Time duration)
{
    // Copied under the lock but run after its release: a listener that calls now() or removes
    // itself would otherwise deadlock on the mutex. One removed after the copy still runs for this
    // change.
    std::vector<std::function<void()>> listeners;
    {
        std::lock_guard lock(m_mutex);
        // At 1000 s, advance(-5 s) leaves 1000 s, yet the listeners still run.
        if (duration > Time::zero())
            m_now += duration;
        for (const auto& [id, listener] : m_listeners)
            listeners.push_back(listener);
    }
    for (const auto& listener : listeners)
        listener();
}

} // namespace nuvaro::platform::media
