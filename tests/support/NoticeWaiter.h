#pragma once

#include <QSemaphore>
#include <QString>

#include <memory>

namespace nuvaro::test {

// Counts the deliveries of one notice name to this process through the shared
// session's observer table.
class NoticeWaiter {
public:
    explicit NoticeWaiter(const QString& name);
    // Waits until `count` more deliveries arrived; false after `timeoutMs`.
    bool wait(int count = 1, int timeoutMs = 5000);
    // True when no delivery arrives within `ms`.
    bool quietFor(int ms);

private:
    std::shared_ptr<QSemaphore> deliveries_;
};

} // namespace nuvaro::test
