#pragma once

#include "drive/DriveError.h"
#include "platform/Async.h"
#include "platform/SystemLog.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <deque>
#include <functional>
#include <memory>

namespace nuvaro::drive {

// First come, first served: one large transfer of the process at a time.
//
// Callers wait in arrival order without holding a thread; when the holder
// finishes, the gate passes straight to the oldest waiter, so a caller that
// arrives meanwhile queues behind it. A waiter whose token is cancelled
// leaves the line at once with cancelled(); a holder that is cancelled keeps
// the gate until its body ends (the body meets the cancellation itself).
// There are no time-outs.
//
// Log lines (category "upload", the name as a private hash):
// "gate: <name> starts", "gate: <name> waits (<place in line> queued)",
// "gate: <name> done".
//
// Threading: a gate and its callers live on the thread that made it (the
// main thread for large()).
class UploadGate {
public:
    // The process's gate for transfers above the single-PUT size.
    static UploadGate& large();

    UploadGate();
    ~UploadGate();
    UploadGate(const UploadGate&) = delete;
    UploadGate& operator=(const UploadGate&) = delete;

    // Holds the gate while `body` runs and returns its result unchanged (a
    // failing body releases the gate before its error reaches the caller).
    // `name` only labels the log lines. Fails with cancelled() without
    // running `body` when `cancel` fires before the gate is held.
    template <typename T>
    QCoro::Task<DriveResult<T>> run(QString name, platform::CancelToken cancel,
                                    std::function<QCoro::Task<DriveResult<T>>()> body);

    // True while someone holds the gate (also during a hand-over).
    bool isHeld() const { return m_busy; }
    // Callers waiting in line.
    int queued() const { return int(m_waiters.size()); }

private:
    struct Waiter;
    struct Turn;
    // True when the caller now holds the gate; false when it was cancelled
    // before (it then never held it and must not release it).
    QCoro::Task<bool> acquire(QString name, platform::CancelToken cancel);
    void release(const QString& name);
    void cancelWaiter(const std::shared_ptr<Waiter>& waiter);
    void wake(const std::shared_ptr<Waiter>& waiter, bool granted);

    bool m_busy = false;
    std::deque<std::shared_ptr<Waiter>> m_waiters;
    // Resumptions are posted here, so a release never runs the next holder
    // inside the previous holder's stack.
    std::unique_ptr<QObject> m_context;
    platform::SystemLogger m_log;
};

template <typename T>
QCoro::Task<DriveResult<T>> UploadGate::run(QString name, platform::CancelToken cancel,
                                            std::function<QCoro::Task<DriveResult<T>>()> body)
{
    if (!co_await acquire(name, cancel))
        co_return DriveError::cancelled();
    DriveResult<T> result = co_await body();
    release(name);
    co_return result;
}

} // namespace nuvaro::drive
