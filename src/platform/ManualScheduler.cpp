/*
 * Runs delayed and repeating tasks in virtual time. Both kinds become entries in one list, and
 * advance() repeatedly picks the earliest live entry, moves time to it and runs its task. The
 * state shared with the returned handle decides whether an entry is still live.
 */
#include "platform/ManualScheduler.h"

#include "platform/ManualClock.h"

#include <algorithm>

namespace nuvaro::platform {

ManualScheduler::ManualScheduler(ManualClock* clock) : m_clock(clock) {}

Scheduler::Handle ManualScheduler::after(std::chrono::milliseconds delay, const QObject* target, Task task)
{
    return schedule(std::max(delay, std::chrono::milliseconds(0)), std::chrono::milliseconds(0), target,
                    std::move(task));
}

Scheduler::Handle ManualScheduler::every(std::chrono::milliseconds interval, const QObject* target, Task task)
{
    // At least 1 ms, because an interval of 0 marks a one-shot entry.
    const auto step = std::max(interval, std::chrono::milliseconds(1));
    return schedule(step, step, target, std::move(task));
}

Scheduler::Handle ManualScheduler::schedule(std::chrono::milliseconds delay, std::chrono::milliseconds interval,
                                            const QObject* target, Task task)
{
    auto state = std::make_shared<Handle::State>();
    if (target) {
        // Holds the target weakly, so its deletion ends the entry. Without a target, targetAlive
        // stays empty and isLive() skips that test.
        QPointer<const QObject> weakTarget(target);
        state->targetAlive = [weakTarget] { return !weakTarget.isNull(); };
    }
    m_entries.push_back(Entry{m_nextOrder++, m_now + delay, interval, state, std::move(task)});
    return Handle(state);
}

bool ManualScheduler::isLive(const Entry& entry) const
{
    return !entry.state->cancelled && !entry.state->finished &&
           (!entry.state->targetAlive || entry.state->targetAlive());
}

void ManualScheduler::advance(std::chrono::milliseconds duration)
{
    const auto end = m_now + std::max(duration, std::chrono::milliseconds(0));
    for (;;) {
        // Repeated each round, since the task just run may have cancelled others or deleted their
        // targets.
        std::erase_if(m_entries, [this](const Entry& e) { return !isLive(e); });
        auto next = std::min_element(m_entries.begin(), m_entries.end(), [](const Entry& a, const Entry& b) {
            return a.due != b.due ? a.due < b.due : a.order < b.order;
        });
        if (next == m_entries.end() || next->due > end)
            break;
        if (m_clock && next->due > m_now)
            m_clock->advance(next->due - m_now);
        m_now = std::max(m_now, next->due);
        // The task may schedule more work (growing the list), so run a copy
        // and touch no iterator after it.
        Task task = next->task;
        // Updated before the task runs, so a one-shot no longer counts as pending inside its own
        // task. With a 10 ms interval, advance(35ms) from 0 runs at 10, 20 and 30, and leaves the
        // entry due at 40.
        if (next->interval.count() == 0)
            next->state->finished = true;
        else
            next->due += next->interval;
        task();
    }
    // Covers the stretch after the last task, the final 5 ms in that example.
    if (m_clock && end > m_now)
        m_clock->advance(end - m_now);
    m_now = end;
}

std::size_t ManualScheduler::pendingCount() const
{
    return static_cast<std::size_t>(
        std::count_if(m_entries.begin(), m_entries.end(), [this](const Entry& e) { return isLive(e); }));
}

} // namespace nuvaro::platform
