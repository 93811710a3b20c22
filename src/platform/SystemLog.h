#pragma once

#include <QString>

#include <functional>

namespace nuvaro::platform {

enum class LogLevel { Debug, Info, Default, Error, Fault };

// One entry as it goes to the system log.
struct LogEntry {
    LogLevel level = LogLevel::Default;
    QString subsystem;
    QString category;
    QString message;
};

// A logger of the system log (journald), with the subsystem and category of
// the unified-logging model kept as the journal fields NUVARO_SUBSYSTEM and
// NUVARO_CATEGORY. Cheap to copy; thread-safe. Every message goes through
// SystemLog::redactSecrets() before it leaves the process.
class SystemLogger {
public:
    SystemLogger(QString subsystem, QString category);

    void log(LogLevel level, const QString& message) const;
    void debug(const QString& message) const { log(LogLevel::Debug, message); }
    void info(const QString& message) const { log(LogLevel::Info, message); }
    void notice(const QString& message) const { log(LogLevel::Default, message); }
    void error(const QString& message) const { log(LogLevel::Error, message); }

    const QString& subsystem() const { return subsystem_; }
    const QString& category() const { return category_; }

private:
    QString subsystem_;
    QString category_;
};

class SystemLog {
public:
    // A private value as it may appear in a log line: a short hash salted per
    // process, so lines of one run can be matched without showing the value.
    static QString privateHash(const QString& value);

    // The text with the queries of URLs, bearer values and JWTs replaced (see
    // Redaction::forLog()); any QString, invalid UTF-16 included.
    static QString redactSecrets(const QString& text);

    // Observers see every entry of this process (tests, diagnostics).
    // Set NUVARO_LOG_STDERR=1 to mirror entries to standard error as well.
    using Observer = std::function<void(const LogEntry&)>;
    static int addObserver(Observer observer);
    static void removeObserver(int id);

    // Routes Qt's own messages through the same secret filter.
    static void installQtMessageFilter();
};

} // namespace nuvaro::platform
