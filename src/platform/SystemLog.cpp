/*
 * Sends log entries to journald and puts Qt's own messages through the same redaction. An entry is
 * redacted once, then that text goes to the journal, to standard error when NUVARO_LOG_STDERR is
 * exactly "1", and to the observers, in this order and on the calling thread. The observer table
 * is shared between threads and has its own mutex.
 */
#include "platform/SystemLog.h"

#include "platform/AppIdentity.h"
#include "platform/AppLog.h"
#include "platform/Redaction.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QMap>
#include <QMutex>
#include <QRandomGenerator>

#include <cstdio>
#include <syslog.h>
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>

namespace nuvaro::platform {
namespace {

struct Observers {
    QMutex mutex;
    QMap<int, SystemLog::Observer> byId;
    int next = 1;
};

Observers& observers()
{
    static Observers o;
    return o;
}

int priorityOf(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug: return LOG_DEBUG;
    case LogLevel::Info: return LOG_INFO;
    case LogLevel::Default: return LOG_NOTICE;
    case LogLevel::Error: return LOG_ERR;
    case LogLevel::Fault: return LOG_CRIT;
    }
    return LOG_NOTICE;
}

const char* levelName(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug: return "debug";
    case LogLevel::Info: return "info";
    case LogLevel::Default: return "default";
    case LogLevel::Error: return "error";
    case LogLevel::Fault: return "fault";
    }
    return "default";
}

bool mirrorToStderr()
{
    static const bool on = qgetenv("NUVARO_LOG_STDERR") == "1";
    return on;
}

// The handler that was in place before filteredQtHandler(), which passes the redacted text on to
// it.
QtMessageHandler gPreviousQtHandler = nullptr;

void filteredQtHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QString clean = SystemLog::redactSecrets(message);
    if (gPreviousQtHandler)
        gPreviousQtHandler(type, context, clean);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, clean)));
}

} // namespace

SystemLogger::SystemLogger(QString subsystem, QString category)
    : subsystem_(std::move(subsystem))
    , category_(std::move(category))
{
}

void SystemLogger::log(LogLevel level, const QString& message) const
{
    const LogEntry entry{level, subsystem_, category_, SystemLog::redactSecrets(message)};
    const QByteArray text = entry.message.toUtf8();
    // The text is an argument of "%s", never the format, so a "%" in a message is not interpreted.
    // The null pointer ends the argument list.
    sd_journal_send("MESSAGE=%s", text.constData(), "PRIORITY=%d", priorityOf(level),
                    "NUVARO_SUBSYSTEM=%s", subsystem_.toUtf8().constData(),
                    "NUVARO_CATEGORY=%s", category_.toUtf8().constData(), nullptr);
    if (mirrorToStderr())
        std::fprintf(stderr, "[%s:%s] %s: %s\n", subsystem_.toUtf8().constData(), category_.toUtf8().constData(),
                     levelName(level), text.constData());

    // Observers run on a copy, outside the lock: one that adds or removes an observer would
    // otherwise block on the mutex its own thread holds.
    QList<SystemLog::Observer> copy;
    {
        QMutexLocker lock(&observers().mutex);
        copy = observers().byId.values();
    }
    for (const auto& observer : copy)
        observer(entry);
}

QString SystemLog::privateHash(const QString& value)
{
    // Filled once, at the first call, so equal values give equal tags until the process ends. A
    // tag shows 4 of the digest's 32 bytes, as 8 hex digits.
    static const QByteArray salt = [] {
        QByteArray s(16, '\0');
        QRandomGenerator::system()->generate(s.begin(), s.end());
        return s;
    }();
    const QByteArray digest = QCryptographicHash::hash(salt + value.toUtf8(), QCryptographicHash::Sha256);
    return QStringLiteral("<private:%1>").arg(QString::fromLatin1(digest.left(4).toHex()));
}

QString SystemLog::redactSecrets(const QString& text) { return Redaction::forLog(text); }

int SystemLog::addObserver(Observer observer)
{
    QMutexLocker lock(&observers().mutex);
    const int id = observers().next++;
    observers().byId.insert(id, std::move(observer));
    return id;
}

void SystemLog::removeObserver(int id)
{
    QMutexLocker lock(&observers().mutex);
    observers().byId.remove(id);
}

void SystemLog::installQtMessageFilter()
{
    static QMutex mutex;
    QMutexLocker lock(&mutex);
    static bool installed = false;
    // A second installation would return filteredQtHandler() as its own predecessor, and the next
    // Qt message would call it without end.
    if (installed)
        return;
    installed = true;
    gPreviousQtHandler = qInstallMessageHandler(filteredQtHandler);
}

void appLog(const QString& text)
{
    // Created once; a dock app logs under its own bundle identifier.
    static const SystemLogger logger(AppIdentity::bundleIdentifier(), QStringLiteral("app"));
    logger.log(LogLevel::Default, text);
}

} // namespace nuvaro::platform
