#include "drive/OperationFrame.h"

#include "common/SharedSession.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace nuvaro::drive {

void startSoon(std::function<void()> start)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) {
        // No event loop to wait for (a tool without an application object):
        // the work starts now rather than never.
        start();
        return;
    }
    QMetaObject::invokeMethod(application, std::move(start), Qt::QueuedConnection);
}

void logSecondCompletion()
{
    static const platform::SystemLogger log(QString::fromLatin1(common::SharedSession::logSubsystem),
                                            QStringLiteral("extension"));
    log.error(QStringLiteral("a completion was called twice; the second call is dropped"));
}

bool TaskBag::add(std::function<void(platform::CancelToken)> start)
{
    platform::CancelToken cancel;
    {
        QMutexLocker lock(&m_lock);
        if (m_cancelled)
            return false;
        cancel = m_cancel;
    }
    startSoon([start = std::move(start), cancel] { start(cancel); });
    return true;
}

void TaskBag::cancelAll()
{
    platform::CancelToken cancel;
    {
        QMutexLocker lock(&m_lock);
        m_cancelled = true;
        cancel = m_cancel;
    }
    // Outside the lock: cancellation callbacks may run work of their own.
    cancel.cancel();
}

bool TaskBag::isCancelled() const
{
    QMutexLocker lock(&m_lock);
    return m_cancelled;
}

} // namespace nuvaro::drive
