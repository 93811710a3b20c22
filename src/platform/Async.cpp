/*
 * Carries a cancellation from whichever thread requests it to callbacks, event-loop objects, child
 * tokens and sleeping coroutines, and supplies the process's clock. Copies of a token share one
 * State, whose mutex decides whether a callback is stored or run at once. watch() registers a
 * callback that posts to the context's event loop through a Relay shared with the guard, and the
 * system clock's sleep uses this to wake its timer early. Child tokens register directly, without
 * an event loop.
 */
#include "platform/Async.h"

#include <QCoroTimer>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <climits>
#include <map>
#include <mutex>
#include <vector>

namespace nuvaro::platform {

struct CancelToken::State {
    std::mutex mutex;
    std::atomic<bool> cancelled{false};
    CallbackId nextId = 1;
    std::map<CallbackId, std::function<void()>> callbacks;
};

CancelToken::CancelToken() : m_state(std::make_shared<State>()) {}

void CancelToken::cancel() const
{
    std::map<CallbackId, std::function<void()>> toRun;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->cancelled.exchange(true))
            return;
        // Emptying the map first lets a callback call onCancel() or removeCallback() on this token
        // without deadlocking on the mutex.
        toRun.swap(m_state->callbacks);
    }
    for (auto& [id, callback] : toRun)
        callback();
}

bool CancelToken::isCancelled() const { return m_state->cancelled.load(); }

CancelToken::CallbackId CancelToken::onCancel(std::function<void()> callback) const
{
    {
        std::lock_guard lock(m_state->mutex);
        // cancel() sets the flag under this same mutex, so a callback is either stored before the
        // swap or run below, never lost.
        if (!m_state->cancelled.load()) {
            const CallbackId id = m_state->nextId++;
            m_state->callbacks.emplace(id, std::move(callback));
            return id;
        }
    }
    callback();
    return 0;
}

void CancelToken::removeCallback(CallbackId id) const
{
    if (id == 0)
        return;
    std::function<void()> removed; // destroyed outside the lock
    std::lock_guard lock(m_state->mutex);
    auto it = m_state->callbacks.find(id);
    if (it != m_state->callbacks.end()) {
        removed = std::move(it->second);
        m_state->callbacks.erase(it);
    }
}

// Shared between the token's callback (any thread) and the guard (the
// context's thread). `context` is only dereferenced under the mutex, and the
// guard clears it under the same mutex before the context can go away; a call
// that was already queued checks `active` on the context's thread.
struct CancelGuard::Relay {
    std::mutex mutex;
    QObject* context = nullptr;
    std::atomic<bool> active{true};
    std::function<void()> callback;
};

CancelGuard CancelToken::watch(QObject* context, std::function<void()> callback) const
{
    auto relay = std::make_shared<CancelGuard::Relay>();
    relay->context = context;
    relay->callback = std::move(callback);
    // On a token already cancelled this lambda runs here at once, yet the callback is still
    // queued; the id is then 0, which removeCallback() ignores.
    const CallbackId id = onCancel([relay] {
        std::lock_guard lock(relay->mutex);
        if (!relay->context)
            return;
        QMetaObject::invokeMethod(
            relay->context,
            [relay] {
                if (relay->active.load() && relay->callback)
                    relay->callback();
            },
            Qt::QueuedConnection);
    });
    return CancelGuard(*this, std::move(relay), id);
}

CancelGuard::CancelGuard(CancelToken token, std::shared_ptr<Relay> relay, CancelToken::CallbackId id)
    : m_token(std::move(token)), m_relay(std::move(relay)), m_id(id)
{
}

// The token is copied because moving it would leave the source without state; the source's emptied
// relay makes its reset() do nothing.
CancelGuard::CancelGuard(CancelGuard&& other) noexcept
    : m_token(other.m_token), m_relay(std::move(other.m_relay)), m_id(std::exchange(other.m_id, 0))
{
}

CancelGuard& CancelGuard::operator=(CancelGuard&& other) noexcept
{
    if (this != &other) {
        reset();
        m_token = other.m_token;
        m_relay = std::move(other.m_relay);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

CancelGuard::~CancelGuard() { reset(); }

void CancelGuard::reset()
{
    if (!m_relay)
        return;
    // A cancel() that has already taken the callbacks can still run the relay after this, so its
    // context is cleared below as well.
    m_token.removeCallback(m_id);
    {
        std::lock_guard lock(m_relay->mutex);
        m_relay->context = nullptr;
        m_relay->active.store(false);
    }
    m_relay.reset();
    m_id = 0;
}

namespace {

class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }

    QCoro::Task<bool> sleep(std::chrono::milliseconds duration, CancelToken cancel) override
    {
        using std::chrono::milliseconds;
        if (cancel.isCancelled())
            co_return false;
        // The flag and the timer are declared before the guard, so the guard is destroyed first
        // and its callback cannot reach either afterwards.
        bool woken = false;
        QTimer timer;
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        // On cancellation the timer is restarted at zero, which resumes the
        // awaiting coroutine on its own thread at the next loop iteration.
        CancelGuard guard = cancel.watch(&timer, [&timer, &woken] {
            woken = true;
            timer.start(0);
        });
        // A duration of zero or less skips the loop and gives true without suspending.
        milliseconds remaining = duration;
        // QTimer intervals are ints; longer sleeps are taken in pieces.
        while (remaining > milliseconds::zero() && !woken) {
            // A 30-day sleep, 2,592,000,000 ms, takes steps of 2,147,483,647 and 444,516,353 ms.
            const milliseconds step = std::min(remaining, milliseconds(INT_MAX));
            timer.start(step);
            co_await timer;
            remaining -= step;
        }
        co_return !woken;
    }
};

std::atomic<Clock*> g_current{nullptr};

} // namespace

Clock& Clock::system()
{
    static SystemClock clock;
    return clock;
}

Clock& Clock::current()
{
    Clock* clock = g_current.load();
    return clock ? *clock : system();
}

void Clock::setCurrent(Clock* clock) { g_current.store(clock); }

ChildCancel::ChildCancel(CancelToken parent) : m_parent(std::move(parent))
{
    // The lambda owns a copy of the child token, since removal does not wait for a callback
    // already running on another thread.
    m_id = m_parent.onCancel([child = m_token] { child.cancel(); });
}

ChildCancel::~ChildCancel() { m_parent.removeCallback(m_id); }

} // namespace nuvaro::platform
