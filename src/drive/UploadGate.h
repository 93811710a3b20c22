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

// First come, first served: a fixed number of turns (one large transfer of
// the process at a time, a few changes of small items).
//
// Callers wait in arrival order without holding a thread; when a holder
// finishes, its turn passes straight to the oldest waiter, so a caller that
// arrives meanwhile queues behind it. A waiter whose token is cancelled
// leaves the line at once with cancelled(); a holder that is cancelled keeps
// its turn until its body ends (the body meets the cancellation itself).
// There are no time-outs.
//
// Log lines of the large gate (category "upload", the name as a private
// hash): "gate: <name> starts", "gate: <name> waits (<place in line>
// queued)", "gate: <name> done". The gate of changes logs nothing: it takes
// thousands of turns in a copy of many small files.
//
// Threading: a gate and its callers live on the thread that made it (the
// main thread for large() and changes()).
class UploadGate {
public:
    // The process's gate for transfers above the single-PUT size.
    static UploadGate& large();

    // How many changes of small items run at once.
    static constexpr int kChangeTurns = 8;
    // The process's gate for the host's changes whose bytes (if any) go in
    // one PUT: creates, contents up to the single-PUT size, renames, moves
    // and deletions, kChangeTurns at a time. Each runs its service calls one
    // after another, so that together they use about that many kept-alive
    // connections however many files wait.
    static UploadGate& changes();

    // `turns` callers hold the gate at once; `logTurns`: the log lines above.
    explicit UploadGate(int turns = 1, bool logTurns = true);
    ~UploadGate();
    UploadGate(const UploadGate&) = delete;
    UploadGate& operator=(const UploadGate&) = delete;

    // Holds a turn while `body` runs and returns its result unchanged (a
    // failing body releases the gate before its error reaches the caller).
    // `name` only labels the log lines. Fails with cancelled() without
    // running `body` when `cancel` fires before the turn is held.
    template <typename T>
    QCoro::Task<DriveResult<T>> run(QString name, platform::CancelToken cancel,
                                    std::function<QCoro::Task<DriveResult<T>>()> body);

    // True while someone holds a turn (also during a hand-over).
    bool isHeld() const { return m_holding > 0; }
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

    const int m_turns;
    const bool m_logTurns;
    // Turns held, hand-overs included.
    int m_holding = 0;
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
