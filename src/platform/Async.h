#pragma once

#include <QDateTime>

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

class QObject;

namespace nuvaro::platform {

class CancelGuard;

// A cheap, copyable handle to shared cancellation state. Every copy sees the
// same state; cancelling through any copy cancels them all. A default
// constructed token owns fresh state, so it can be cancelled too.
// All members are thread-safe.
class CancelToken {
public:
    using CallbackId = std::uint64_t;

    CancelToken();

    // Marks the state cancelled and runs every registered callback once, on
    // the calling thread, outside any lock. Later calls do nothing.
    void cancel() const;

    // True once cancel() was called on any copy.
    bool isCancelled() const;

    // Registers `callback` to run when the token is cancelled. When it already
    // is, the callback runs at once on this thread and 0 is returned.
    CallbackId onCancel(std::function<void()> callback) const;

    // Unregisters a callback. Does not wait for a callback that another
    // thread is running at this moment; unknown ids and 0 are ignored.
    void removeCallback(CallbackId id) const;

    // Runs `callback` on `context`'s thread (queued through its event loop)
    // when the token is cancelled, for as long as the returned guard lives.
    // Destroy the guard on `context`'s thread before `context` itself: after
    // that the callback never runs, not even when a cancellation was already
    // queued. This is how an operation on an event loop (a network reply, a
    // timer) is woken safely from any thread.
    [[nodiscard]] CancelGuard watch(QObject* context, std::function<void()> callback) const;

    // True when both handles share the same state.
    bool operator==(const CancelToken& other) const { return m_state == other.m_state; }

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// Keeps a CancelToken::watch() subscription alive; see there.
class CancelGuard {
public:
    CancelGuard() = default;
    CancelGuard(CancelGuard&& other) noexcept;
    CancelGuard& operator=(CancelGuard&& other) noexcept;
    CancelGuard(const CancelGuard&) = delete;
    CancelGuard& operator=(const CancelGuard&) = delete;
    ~CancelGuard();

    // Ends the subscription now (what the destructor does).
    void reset();

private:
    friend class CancelToken;
    struct Relay;
    CancelGuard(CancelToken token, std::shared_ptr<Relay> relay, CancelToken::CallbackId id);

    CancelToken m_token;
    std::shared_ptr<Relay> m_relay;
    CancelToken::CallbackId m_id = 0;
};

// A token of its own that is also cancelled with `parent`, for as long as it
// lives: work started side by side can be stopped together (on its first
// failure) without cancelling the caller's other work. Unlinked from the
// parent when destroyed.
class ChildCancel {
public:
    explicit ChildCancel(CancelToken parent);
    ~ChildCancel();
    ChildCancel(const ChildCancel&) = delete;
    ChildCancel& operator=(const ChildCancel&) = delete;

    const CancelToken& token() const { return m_token; }
    void cancel() const { m_token.cancel(); }

private:
    CancelToken m_parent;
    CancelToken m_token;
    CancelToken::CallbackId m_id = 0;
};

// The source of "now" and of sleeps. Code that waits or stamps times asks
// Clock::current(), so that tests can install a ManualClock and run retry
// schedules instantly.
class Clock {
public:
    virtual ~Clock() = default;

    // The current time in UTC, millisecond precision.
    virtual QDateTime now() const = 0;

    // Suspends the calling coroutine for `duration`. Resolves to true when the
    // full time elapsed, false when `cancel` was (or already is) cancelled.
    // Must be awaited on a thread with an event loop.
    virtual QCoro::Task<bool> sleep(std::chrono::milliseconds duration, CancelToken cancel = {}) = 0;

    // The real clock: wall time, and QTimer-based sleeps that wake early on
    // cancellation.
    static Clock& system();

    // The clock of this process: system() unless setCurrent() installed another.
    static Clock& current();

    // Installs `clock` as current() for the whole process (nullptr restores
    // system()). The caller keeps it alive while installed.
    static void setCurrent(Clock* clock);
};

} // namespace nuvaro::platform
