#pragma once

#include <chrono>
#include <functional>
#include <memory>

class QObject;

namespace nuvaro::platform {

// Work that runs later on the main thread: once after a delay, or again and
// again at an interval. Overlays time their auto-hides, fades and animations
// through Scheduler::current(), so that tests can install a ManualScheduler
// and step through a sequence without waiting.
//
// Every task names a target: when the target is destroyed first, the task
// never runs (the target is held weakly, as the owners of overlays hold
// theirs). A null target means "no owner": the task runs unless cancelled.
// Main thread only.
class Scheduler {
public:
    using Task = std::function<void()>;

    // The handle of one scheduled task. Copies share the task; destroying a
    // handle leaves the task scheduled. A default handle holds no task.
    class Handle {
    public:
        Handle() = default;
        // Stops the task: a one-shot task that has not run never runs, a
        // repeating one runs no more. Safe from inside the task itself, and
        // on a task that already ran or whose target is gone.
        void cancel();
        // True while the task may still run: not cancelled, a one-shot task
        // not yet run, its target (if any) alive.
        bool isActive() const;

        struct State;
        explicit Handle(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    private:
        std::shared_ptr<State> m_state;
    };

    virtual ~Scheduler() = default;

    // A steady time of this scheduler (never goes back), for animations that
    // compute their progress from the time elapsed.
    virtual std::chrono::milliseconds now() const = 0;

    // Runs `task` once, `delay` from now (at once on the next turn of the
    // event loop for a delay of 0 or less). Any delay works, weeks included.
    virtual Handle after(std::chrono::milliseconds delay, const QObject* target, Task task) = 0;

    // Runs `task` every `interval` (at least 1 ms, at most about 24 days)
    // from now until cancelled or until the target is destroyed.
    virtual Handle every(std::chrono::milliseconds interval, const QObject* target, Task task) = 0;

    // The real scheduler: Qt's precise timers on the main thread's event
    // loop, times from the steady clock.
    static Scheduler& system();
    // system() unless setCurrent() installed another.
    static Scheduler& current();
    // Installs `scheduler` for the whole process (nullptr restores
    // system()); the caller keeps it alive while installed.
    static void setCurrent(Scheduler* scheduler);
};

// The state a Handle shares with its scheduler; schedulers fill it in.
struct Scheduler::Handle::State {
    bool cancelled = false;
    bool finished = false;
    // Whether the task's target (if it had one) still lives.
    std::function<bool()> targetAlive;
    // Releases the scheduler's resources of the task (its timer).
    std::function<void()> release;
};

} // namespace nuvaro::platform
