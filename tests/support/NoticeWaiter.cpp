/*
 * Turns notice callbacks into semaphore permits that a test can wait for.
 */
#include "support/NoticeWaiter.h"

#include "common/SharedSession.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

namespace nuvaro::test {

NoticeWaiter::NoticeWaiter(const QString& name)
    : deliveries_(std::make_shared<QSemaphore>(0))
{
    // The callback shares ownership of the semaphore, so a delivery after this object is gone
    // still finds it alive.
    auto deliveries = deliveries_;
    common::SharedSession::observe(name, [deliveries] { deliveries->release(); });
}

bool NoticeWaiter::wait(int count, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // Takes all `count` permits or none. Running the event loop between tries lets deliveries that
    // depend on it arrive.
    while (!deliveries_->tryAcquire(count, 10)) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents();
    }
    return true;
}

// A delivery that breaks the quiet is used up by this call.
bool NoticeWaiter::quietFor(int ms) { return !wait(1, ms); }

} // namespace nuvaro::test
