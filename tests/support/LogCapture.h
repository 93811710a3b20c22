#pragma once

#include "platform/SystemLog.h"

#include <QList>
#include <QMutex>

namespace nuvaro::test {

// Records every system-log entry of this process while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QList<platform::LogEntry> entries() const;
    // The messages of one category, in order.
    QStringList messages(const QString& category) const;
    // True when some entry of `category` starts with `prefix`.
    bool contains(const QString& category, const QString& prefix) const;
    void clear();

private:
    mutable QMutex mutex_;
    QList<platform::LogEntry> entries_;
    int id_ = 0;
};

} // namespace nuvaro::test
