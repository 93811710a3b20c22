/*
 * Collects the system log's entries for as long as the object lives. The observer appends under
 * the mutex, and messages() and contains() filter a copy taken by entries(), so they hold no lock
 * while searching.
 */
#include "support/LogCapture.h"

namespace nuvaro::test {

LogCapture::LogCapture()
{
    id_ = platform::SystemLog::addObserver([this](const platform::LogEntry& entry) {
        QMutexLocker lock(&mutex_);
        entries_.append(entry);
    });
}

LogCapture::~LogCapture() { platform::SystemLog::removeObserver(id_); }

QList<platform::LogEntry> LogCapture::entries() const
{
    QMutexLocker lock(&mutex_);
    return entries_;
}

QStringList LogCapture::messages(const QString& category) const
{
    QStringList out;
    for (const auto& entry : entries()) {
        if (entry.category == category)
            out.append(entry.message);
    }
    return out;
}

// Matching is case-sensitive, and an empty prefix matches any message of the category.
bool LogCapture::contains(const QString& category, const QString& prefix) const
{
    for (const QString& message : messages(category)) {
        if (message.startsWith(prefix))
            return true;
    }
    return false;
}

void LogCapture::clear()
{
    QMutexLocker lock(&mutex_);
    entries_.clear();
}

} // namespace nuvaro::test
