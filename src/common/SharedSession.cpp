/*
 * Keeps one sign-in as a JSON file in the app group's container and announces its changes through
 * the notice centre. A write runs through encode(), an atomic file replacement and then post(); a
 * read returns a cached session while the file's stamp holds, and otherwise goes through decode().
 * Conditional writes join a read, a comparison and a write under one process-wide lock, and report
 * which of three outcomes occurred. Incoming notices fan out from a single system registration per
 * name to the handlers kept in a table here.
 */
#include "common/SharedSession.h"

#include "common/SharedSessionLog.h"
#include "platform/AppGroupContainer.h"
#include "platform/Deployment.h"
#include "platform/Files.h"
#include "platform/desktop/Notices.h"

#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QRegularExpression>
#include <QStandardPaths>

#include <vector>

namespace nuvaro::common {

using platform::SystemLog;
using platform::SystemLogger;

// The logger is a function-local static, built on first use, so code in other files can log
// without depending on the order of static initialisation. The two loggers below work the same
// way.
const SystemLogger& sessionLog()
{
    static const SystemLogger logger(QString::fromLatin1(SharedSession::logSubsystem), QStringLiteral("session"));
    return logger;
}
const SystemLogger& signalLog()
{
    static const SystemLogger logger(QString::fromLatin1(SharedSession::logSubsystem), QStringLiteral("signal"));
    return logger;
}
const SystemLogger& storageLog()
{
    static const SystemLogger logger(QString::fromLatin1(SharedSession::logSubsystem), QStringLiteral("storage"));
    return logger;
}

namespace {

// Held by writeBack() from its read to the end of its write. The token refresh takes its own lock
// first, then this one, and read() takes its cache lock last; taking them in another order could
// deadlock.
QMutex& compareAndSwapLock()
{
    static QMutex lock;
    return lock;
}

// Handlers by notice name, in the order they were added. The lock guards the map and its lists,
// not the running of the handlers.
struct ObserverTable {
    QMutex lock;
    QHash<QString, std::vector<std::function<void()>>> handlers;
};

ObserverTable& observerTable()
{
    static ObserverTable table;
    return table;
}

// Runs the handlers on a copy of the list, after the lock is released: the mutex is not recursive,
// so a handler that calls observe() would otherwise deadlock. A handler added during a delivery
// first runs at the next notice.
void deliver(const QString& name)
{
    if (name.isEmpty())
        return;
    std::vector<std::function<void()>> copy;
    {
        QMutexLocker lock(&observerTable().lock);
        copy = observerTable().handlers.value(name);
    }
    for (const auto& handler : copy)
        handler();
}

} // namespace

SharedSession::Session::Session(QString accessToken, std::optional<QString> refreshToken, QString userId,
                                QDateTime updatedAt)
    : accessToken(std::move(accessToken))
    , refreshToken(std::move(refreshToken))
    , userId(userId.toLower())
    , updatedAt(std::move(updatedAt))
{
}

// The private tag selects this overload, which keeps the user id's case, so decoding a file and
// encoding it again gives back the same id.
SharedSession::Session::Session(AsStored, QString accessToken, std::optional<QString> refreshToken, QString userId,
                                QDateTime updatedAt)
    : accessToken(std::move(accessToken))
    , refreshToken(std::move(refreshToken))
    , userId(std::move(userId))
    , updatedAt(std::move(updatedAt))
{
}

std::optional<QDateTime> SharedSession::Session::accessTokenExpiry() const { return jwtExpiry(accessToken); }

QUrl SharedSession::apiBase() { return platform::Deployment::apiBase(); }

// The conversion to UTC must come first because the "Z" is appended as plain text. 10:15:00.900 at
// +01:00 becomes 09:15:00Z, the fraction dropped.
QString SharedSession::formatDate(const QDateTime& date)
{
    return date.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('Z');
}

std::optional<QDateTime> SharedSession::parseDate(const QString& text)
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:(Z)|([+-])(\d{2}):(\d{2}))$)"));
    const auto m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    // The pattern checks digits, not ranges: month 13 or hour 24 gets this far and is refused
    // here.
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    int offset = 0;
    // Group 7 is the "Z". When it is empty, groups 8 to 10 hold the sign, hours and minutes of a
    // numeric offset.
    if (m.captured(7).isEmpty()) {
        const int hours = m.captured(9).toInt(), minutes = m.captured(10).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        offset = (hours * 3600 + minutes * 60) * (m.captured(8) == QLatin1String("-") ? -1 : 1);
    }
    // Local time is UTC plus the offset, so the offset is subtracted: 01:00 on 31 January at
    // +02:00 (7200 seconds) becomes 23:00 on 30 January.
    const QDateTime utc = QDateTime(date, time, Qt::UTC).addSecs(-offset);
    // An offset can carry the first or last day of the calendar over its
    // edge; such a date would be written back as year -1 or 10000, which no
    // reader accepts.
    if (utc.date().year() < 1 || utc.date().year() > 9999)
        return std::nullopt;
    return utc;
}

QByteArray SharedSession::encode(const Session& session)
{
    // QJsonObject keeps its keys sorted, and the compact form has no white
    // space.
    QJsonObject object{
        {QStringLiteral("accessToken"), session.accessToken},
        {QStringLiteral("updatedAt"), formatDate(session.updatedAt)},
        {QStringLiteral("userId"), session.userId},
    };
    // A token that is present but empty is still written, so decode() can tell it from an absent
    // one.
    if (session.refreshToken)
        object.insert(QStringLiteral("refreshToken"), *session.refreshToken);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<SharedSession::Session> SharedSession::decode(const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject object = doc.object();
    const QJsonValue access = object.value(QStringLiteral("accessToken"));
    const QJsonValue refresh = object.value(QStringLiteral("refreshToken"));
    const QJsonValue user = object.value(QStringLiteral("userId"));
    const QJsonValue updated = object.value(QStringLiteral("updatedAt"));
    // A missing key yields an undefined value, which is not a string, so this one test covers both
    // missing and wrongly typed fields.
    if (!access.isString() || !user.isString() || !updated.isString())
        return std::nullopt;
    // A refresh token of another type, such as a number, rejects the whole session instead of
    // passing for none.
    std::optional<QString> refreshToken;
    if (refresh.isString())
        refreshToken = refresh.toString();
    else if (!refresh.isUndefined() && !refresh.isNull())
        return std::nullopt;
    const auto date = parseDate(updated.toString());
    if (!date)
        return std::nullopt;
    return Session(Session::AsStored{}, access.toString(), refreshToken, user.toString(), *date);
}

std::optional<QString> SharedSession::containerFile(const QString& name)
{
    const auto container = platform::AppGroupContainer::path(QString::fromLatin1(appGroup));
    if (!container)
        return std::nullopt;
    return *container + QLatin1Char('/') + name;
}

std::optional<QString> SharedSession::fileAddress() { return containerFile(QString::fromLatin1(fileName)); }

std::optional<SharedSession::Session> SharedSession::read()
{
    // The drive reads the session for every request it sends (thousands in
    // a copy of many small files), and the file only changes by being
    // replaced: the session last read stands while the data folder is the
    // same and the file keeps its stamp. Anything else reads it again, the
    // container checked again on the way.
    struct LastRead {
        QString dataLocation;
        QString address;
        platform::Files::Stamp stamp;
        // Empty when the file could not be decoded; that result is cached too, so a bad file is
        // not parsed again until its stamp changes.
        std::optional<Session> session;
    };
    static QMutex lock;
    static std::optional<LastRead> last;
    const QString dataLocation = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    {
        QMutexLocker locked(&lock);
        // A removed file has no stamp, which never equals the stored one, so a cleared session is
        // not served from here.
        if (last && last->dataLocation == dataLocation && platform::Files::stampOf(last->address) == last->stamp)
            return last->session;
    }
    const auto address = fileAddress();
    if (!address)
        return std::nullopt;
    QFile file(*address);
    // Taken before the file is opened: a stamp taken only after reading could pair old contents
    // with the stamp of a newer file.
    const std::optional<platform::Files::Stamp> before = platform::Files::stampOf(*address);
    if (!before || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    std::optional<Session> session = decode(file.readAll());
    // Kept only when nothing replaced the file while it was read.
    QMutexLocker locked(&lock);
    // On a mismatch the caller still gets the session just decoded, but the next call reads the
    // file again.
    if (platform::Files::stampOf(*address) == before)
        last = LastRead{dataLocation, *address, *before, session};
    else
        last.reset();
    return session;
}

void SharedSession::write(const Session& session) { writeReporting(session); }

bool SharedSession::writeReporting(const Session& session)
{
    const auto address = fileAddress();
    if (!address) {
        sessionLog().error(QStringLiteral("session write: app group container unavailable"));
        return false;
    }
    // Tokens are never readable by anyone else, not even for a moment: the
    // file is created 0600 inside the 0700 container.
    QString error;
    if (!platform::Files::writeAtomically(*address, encode(session), 0600, &error)) {
        sessionLog().error(QStringLiteral("session write failed: %1").arg(error));
        return false;
    }
    sessionLog().notice(QStringLiteral("session written (user %1)").arg(SystemLog::privateHash(session.userId)));
    // Posted after the replacement, so a process woken by the notice finds the new file.
    post(QString::fromLatin1(changedNotification));
    return true;
}

void SharedSession::clear()
{
    QString error;
    const auto address = fileAddress();
    if (address && !platform::Files::removeIfPresent(*address, &error))
        sessionLog().error(QStringLiteral("session clear failed: %1").arg(error));
    else
        sessionLog().notice(QStringLiteral("session cleared"));
    // Posted either way: the other process re-reads and sees what is there.
    post(QString::fromLatin1(changedNotification));
}

bool SharedSession::writeIfUnchanged(const Session& expected, const Session& newSession)
{
    return writeBack(expected, newSession) == WriteBack::Written;
}

// Callers need the three outcomes apart: the token refresh keeps its renewal in memory after
// Failed and drops it after Changed.
SharedSession::WriteBack SharedSession::writeBack(const Session& expected, const Session& newSession)
{
    QMutexLocker lock(&compareAndSwapLock());
    const auto stored = read();
    // A missing session counts as changed, so a late renewal cannot bring back a sign-in that was
    // cleared.
    if (!stored || stored->accessToken != expected.accessToken || stored->refreshToken != expected.refreshToken
        || stored->userId != expected.userId)
        return WriteBack::Changed;
    return writeReporting(newSession) ? WriteBack::Written : WriteBack::Failed;
}

void SharedSession::post(const QString& name) { platform::NoticeCenter::instance().post(name); }

void SharedSession::requestFreshToken()
{
    sessionLog().notice(QStringLiteral("requesting a fresh session from the app"));
    post(QString::fromLatin1(neededNotification));
}

void SharedSession::observe(const QString& name, std::function<void()> handler)
{
    // Counted under the lock, so when two threads add the first handlers for a name together, just
    // one sees 1 and registers. The handler is already in the table by then, ready for the first
    // delivery.
    size_t count = 0;
    {
        QMutexLocker lock(&observerTable().lock);
        auto& list = observerTable().handlers[name];
        list.push_back(std::move(handler));
        count = list.size();
    }
    // One system registration per name; later handlers only extend the list.
    if (count == 1)
        platform::NoticeCenter::instance().addObserver(name, [](const QString& delivered) { deliver(delivered); });
}

} // namespace nuvaro::common
