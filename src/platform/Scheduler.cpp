/*
 * Runs tasks later on Qt timers and lets the process swap in another scheduler. after() and
 * every() both go through schedule(), which creates a timer and a state shared by the handle, the
 * timer's callback and the guard on the target. A task ends by cancel(), by its target's
 * destruction or, for a one-shot, by running; these paths mark the state and dispose of the timer
 * with deleteLater(). setCurrent() affects later current() calls, while tasks already scheduled
 * keep their timers.
 */
#include "platform/Scheduler.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <limits>

namespace nuvaro::platform {

void Scheduler::Handle::cancel()
{
    if (!m_state || m_state->cancelled)
        return;
    // The flag is set and release moved out before it runs, so a repeated cancel() returns at
    // once. Release defers the timer's deletion, which lets a repeating task cancel itself while
    // its timer is still emitting.
    m_state->cancelled = true;
    if (m_state->release) {
        auto release = std::move(m_state->release);
        m_state->release = nullptr;
        release();
    }
}

bool Scheduler::Handle::isActive() const
{
    return m_state && !m_state->cancelled && !m_state->finished &&
           (!m_state->targetAlive || m_state->targetAlive());
}

namespace {

class SystemScheduler final : public Scheduler {
public:
    std::chrono::milliseconds now() const override
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    }

    Handle after(std::chrono::milliseconds delay, const QObject* target, Task task) override
    {
        return schedule(std::max<std::chrono::milliseconds>(delay, std::chrono::milliseconds(0)), false, target,
                        std::move(task));
    }

    Handle every(std::chrono::milliseconds interval, const QObject* target, Task task) override
    {
        // Only one-shot timers are re-armed in legs, so a longer interval is cut to 2147483647 ms;
        // 0 becomes 1 ms.
        return schedule(legOf(std::max<std::chrono::milliseconds>(interval, std::chrono::milliseconds(1))), true,
                        target, std::move(task));
    }

private:
    Handle schedule(std::chrono::milliseconds delay, bool repeat, const QObject* target, Task task)
    {
        auto state = std::make_shared<Handle::State>();
        // The timer lives in the main thread with no parent; the target's
        // destruction is watched through a guard, since a const target can't
        // parent it.
        auto* timer = new QTimer();
        timer->moveToThread(QCoreApplication::instance() ? QCoreApplication::instance()->thread() : timer->thread());
        timer->setTimerType(Qt::PreciseTimer);
        timer->setSingleShot(!repeat);
        QPointer<QTimer> weakTimer(timer);
        if (target) {
            QPointer<const QObject> weakTarget(target);
            state->targetAlive = [weakTarget] { return !weakTarget.isNull(); };
            // The timer is the connection's context, so deleting it also drops this connection and
            // its share of the state.
            QObject::connect(target, &QObject::destroyed, timer, [timer, state] {
                state->finished = true;
                timer->stop();
                timer->deleteLater();
            });
        }
        state->release = [weakTimer] {
            if (weakTimer) {
                weakTimer->stop();
                weakTimer->deleteLater();
            }
        };
        // QTimer counts in int milliseconds (about 24.8 days): a longer
        // one-shot delay runs in legs until its time has come.
        const auto due = now() + delay;
        QObject::connect(timer, &QTimer::timeout, timer, [this, timer, state, repeat, due, task = std::move(task)] {
            if (state->cancelled || state->finished || (state->targetAlive && !state->targetAlive()))
                return;
            // A 30-day delay is 2592000000 ms: the first leg takes 2147483647 ms, then the timer
            // restarts for the roughly 444516353 ms left.
            if (!repeat && due > now()) {
                timer->start(legOf(due - now()));
                return;
            }
            if (!repeat) {
                // Marked before the task runs, so isActive() is already false inside it and a
                // cancel() there finds nothing to release.
                state->finished = true;
                state->release = nullptr;
                timer->deleteLater();
            }
            task();
        });
        timer->start(legOf(delay));
        return Handle(state);
    }

    static std::chrono::milliseconds legOf(std::chrono::milliseconds delay)
    {
        return std::min(delay, std::chrono::milliseconds(std::numeric_limits<int>::max()));
    }
};

std::atomic<Scheduler*> g_current{nullptr};

} // namespace

Scheduler& Scheduler::system()
{
    static SystemScheduler scheduler;
    return scheduler;
}

Scheduler& Scheduler::current()
{
    Scheduler* installed = g_current.load();
    return installed ? *installed : system();
}

void Scheduler::setCurrent(Scheduler* scheduler)
{
    g_current.store(scheduler);
}

} // namespace nuvaro::platform
