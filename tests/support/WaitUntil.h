#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <functional>

namespace nuvaro::test {

// Runs the event loop until `condition` holds; false after `timeout`. The
// loop waits for what comes, as the application's does, and looks at
// `condition` at least every 10 ms. (QTest::qWaitFor sleeps 10 ms between
// its turns instead: each of the web engine's many hops between its threads
// then waited for one, and one navigation took seconds.)
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    constexpr int kLookEveryMs = 10;
    const QDeadlineTimer deadline(timeout);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QEventLoop turn;
        QTimer::singleShot(kLookEveryMs, &turn, &QEventLoop::quit);
        turn.exec();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

} // namespace nuvaro::test
