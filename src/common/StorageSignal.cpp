/*
 * Reporting logs the numbers, writes them with a UTC time as compact JSON into the app group's
 * container, then posts the notice. Reading parses that file afresh on each call and turns it back
 * into an Event. Nothing is held in memory, so the file is the link between both sides.
 */
#include "common/StorageSignal.h"

#include "common/SharedSession.h"
#include "common/SharedSessionLog.h"
#include "platform/Files.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace nuvaro::common {
namespace {

std::optional<QString> quotaFile() { return SharedSession::containerFile(QString::fromLatin1(StorageSignal::fileName)); }

// Missing and null both mean unknown and leave the flag alone; any other type but a number sets
// it. The flag is never cleared here, so one variable can collect the outcome of several calls.
std::optional<qint64> integerMember(const QJsonObject& object, const QString& key, bool* malformed)
{
    const QJsonValue v = object.value(key);
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isDouble()) {
        *malformed = true;
        return std::nullopt;
    }
    return v.toInteger();
}

} // namespace

void StorageSignal::reportQuotaExceeded(std::optional<qint64> usedBytes, std::optional<qint64> quotaBytes)
{
    storageLog().notice(QStringLiteral("quota exceeded (used %1, quota %2)")
                            .arg(usedBytes.value_or(-1))
                            .arg(quotaBytes.value_or(-1)));
    if (const auto path = quotaFile()) {
        QJsonObject object{{QStringLiteral("at"), SharedSession::formatDate(QDateTime::currentDateTimeUtc())}};
        // An unknown number is left out and so reads back as none; the -1 goes to the log alone.
        if (usedBytes)
            object.insert(QStringLiteral("usedBytes"), QJsonValue(*usedBytes));
        if (quotaBytes)
            object.insert(QStringLiteral("quotaBytes"), QJsonValue(*quotaBytes));
        platform::Files::writeAtomically(*path, QJsonDocument(object).toJson(QJsonDocument::Compact), 0600);
    }
    // Posted after the write, so that a receiver that reads the file on the notice does not find
    // the previous event.
    SharedSession::post(QString::fromLatin1(quotaExceededNotification));
}

std::optional<StorageSignal::Event> StorageSignal::lastEvent()
{
    const auto path = quotaFile();
    if (!path)
        return std::nullopt;
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject object = doc.object();
    const QJsonValue at = object.value(QStringLiteral("at"));
    const auto date = at.isString() ? SharedSession::parseDate(at.toString()) : std::nullopt;
    if (!date)
        return std::nullopt;
    bool malformed = false;
    Event event{integerMember(object, QStringLiteral("usedBytes"), &malformed),
                integerMember(object, QStringLiteral("quotaBytes"), &malformed), *date};
    if (malformed)
        return std::nullopt;
    return event;
}

} // namespace nuvaro::common
