#include "drive/UploadGate.h"

#include "common/SharedSession.h"

#include <QMetaObject>

#include <algorithm>
#include <coroutine>

namespace nuvaro::drive {

using platform::SystemLog;

// A caller in line.
struct UploadGate::Waiter {
    std::coroutine_handle<> handle;
    bool woken = false;
    bool granted = false;
};

// Awaiting it suspends until the gate wakes the waiter and yields whether it
// was granted the gate. It holds the waiter by pointer: the coroutine
// machinery may copy the awaitable.
struct UploadGate::Turn {
    std::shared_ptr<Waiter> waiter;

    bool await_ready() const noexcept { return waiter->woken; }
    void await_suspend(std::coroutine_handle<> caller) noexcept { waiter->handle = caller; }
    bool await_resume() const noexcept { return waiter->granted; }
};

UploadGate& UploadGate::large()
{
    static UploadGate gate;
    return gate;
}

UploadGate& UploadGate::changes()
{
    static UploadGate gate(kChangeTurns, false);
    return gate;
}

UploadGate::UploadGate(int turns, bool logTurns)
    : m_turns(std::max(turns, 1))
    , m_logTurns(logTurns)
    , m_context(std::make_unique<QObject>())
    , m_log(QString::fromLatin1(common::SharedSession::logSubsystem), QStringLiteral("upload"))
{
}

UploadGate::~UploadGate() = default;

QCoro::Task<bool> UploadGate::acquire(QString name, platform::CancelToken cancel)
{
    if (cancel.isCancelled())
        co_return false;
    const QString label = m_logTurns ? SystemLog::privateHash(name) : QString();
    if (m_holding < m_turns) {
        ++m_holding;
        if (m_logTurns)
            m_log.notice(QStringLiteral("gate: %1 starts").arg(label));
        co_return true;
    }
    auto waiter = std::make_shared<Waiter>();
    if (m_logTurns)
        m_log.notice(QStringLiteral("gate: %1 waits (%2 queued)").arg(label).arg(m_waiters.size() + 1));
    m_waiters.push_back(waiter);
    // The watch posts to this thread, so it runs after the waiter is queued
    // and finds it there unless the gate was handed over first.
    const platform::CancelGuard guard = cancel.watch(m_context.get(), [this, waiter] { cancelWaiter(waiter); });
    // A named awaitable: GCC 12 mishandles temporaries inside co_await.
    Turn turn{waiter};
    const bool granted = co_await turn;
    if (granted && m_logTurns)
        m_log.notice(QStringLiteral("gate: %1 starts").arg(label));
    co_return granted;
}

void UploadGate::release(const QString& name)
{
    if (m_logTurns)
        m_log.notice(QStringLiteral("gate: %1 done").arg(SystemLog::privateHash(name)));
    if (m_waiters.empty()) {
        --m_holding;
        return;
    }
    std::shared_ptr<Waiter> next = m_waiters.front();
    m_waiters.pop_front();
    wake(next, true);
}

void UploadGate::cancelWaiter(const std::shared_ptr<Waiter>& waiter)
{
    const auto it = std::find(m_waiters.begin(), m_waiters.end(), waiter);
    if (it == m_waiters.end())
        return; // already handed the gate: it keeps it
    m_waiters.erase(it);
    wake(waiter, false);
}

void UploadGate::wake(const std::shared_ptr<Waiter>& waiter, bool granted)
{
    waiter->woken = true;
    waiter->granted = granted;
    QMetaObject::invokeMethod(
        m_context.get(),
        [waiter] {
            if (waiter->handle)
                waiter->handle.resume();
        },
        Qt::QueuedConnection);
}

} // namespace nuvaro::drive
