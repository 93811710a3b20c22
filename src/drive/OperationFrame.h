#pragma once

#include "platform/Async.h"
#include "platform/SystemLog.h"

#include <QMutex>

#include <QCoroTask>

#include <functional>
#include <memory>

namespace nuvaro::drive {

// How the extension's requests run: each as one asynchronous task on the
// extension's thread, started on the next turn of its event loop, so that
// the request has returned (with its progress) before any of its work, and
// so before its completion, runs.
//
// `start` is called once, on the thread of the application object, with
// nothing on the stack of the request; it calls a coroutine (taking its
// arguments by value) and drops the task, which then runs on by itself.
void startSoon(std::function<void()> start);

// Calls a completion at most once: a second call is a broken promise of the
// caller's, logged (category "extension") and dropped instead of answering
// the host twice. Copies share the state. Thread-safe.
// Logs a completion called a second time.
void logSecondCompletion();

template <typename... Args>
class Once {
public:
    Once() = default;
    explicit Once(std::function<void(Args...)> completion) : m_state(std::make_shared<State>())
    {
        m_state->completion = std::move(completion);
    }

    void operator()(Args... args) const
    {
        if (!m_state)
            return;
        std::function<void(Args...)> completion;
        {
            QMutexLocker lock(&m_state->lock);
            if (m_state->called) {
                logSecondCompletion();
                return;
            }
            m_state->called = true;
            completion = std::move(m_state->completion);
        }
        if (completion)
            completion(std::forward<Args>(args)...);
    }

private:
    struct State {
        QMutex lock;
        std::function<void(Args...)> completion;
        bool called = false;
    };
    std::shared_ptr<State> m_state;
};

// The running pulls of one enumerator. They share one cancellation:
// cancelAll() cancels every pull still running and refuses all later ones
// (their operation is never started). Thread-safe.
class TaskBag {
public:
    // Starts (soon, see startSoon()) the operation that `start` makes with
    // the bag's cancellation, unless the bag has been cancelled. False when
    // it was dropped.
    bool add(std::function<void(platform::CancelToken)> start);

    void cancelAll();
    bool isCancelled() const;

private:
    mutable QMutex m_lock;
    bool m_cancelled = false;
    platform::CancelToken m_cancel;
};

} // namespace nuvaro::drive
