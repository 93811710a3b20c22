/*
 * Keeps virtual time as one count of UTC milliseconds, which sleep() and advance() add to and
 * setNow() replaces. A mutex guards that count and the list of recorded sleeps.
 */
#include "platform/ManualClock.h"


namespace nuvaro::platform {

ManualClock::ManualClock(QDateTime start) { setNow(start); }

QDateTime ManualClock::defaultStart()
{
    return QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
}

QDateTime ManualClock::now() const
{
    std::lock_guard lock(m_mutex);
    return QDateTime::fromMSecsSinceEpoch(m_nowMs, Qt::UTC);
}

QCoro::Task<bool> ManualClock::sleep(std::chrono::milliseconds duration, CancelToken cancel)
{
    // Checked only on entry: the sleep never suspends, so there is no later moment to cancel it.
    if (cancel.isCancelled())
        co_return false;
    {
        // One lock covers both changes, and its scope ends before the coroutine returns.
        std::lock_guard lock(m_mutex);
        m_sleeps.push_back(duration);
        m_nowMs += duration.count();
    }
    co_return true;
}

void ManualClock::advance(std::chrono::milliseconds duration)
{
    std::lock_guard lock(m_mutex);
    m_nowMs += duration.count();
}

void ManualClock::setNow(const QDateTime& now)
{
    std::lock_guard lock(m_mutex);
    m_nowMs = now.toMSecsSinceEpoch();
}

std::vector<std::chrono::milliseconds> ManualClock::sleeps() const
{
    std::lock_guard lock(m_mutex);
    return m_sleeps;
}

void ManualClock::clearSleeps()
{
    std::lock_guard lock(m_mutex);
    m_sleeps.clear();
}

} // namespace nuvaro::platform
