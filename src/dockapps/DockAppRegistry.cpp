/*
 * Converts dock app entries to and from JSON and keeps them as one JSON object in the defaults.
 * Lookups and changes go through read(), which sorts the stored members into readable entries and
 * raw leftovers. A change loads the readable entries, edits that copy and hands it to write(),
 * which reads again to collect the leftovers and merges both into the new value. Because of this
 * read, edit and write cycle, two overlapping changes would overwrite each other.
 */
#include "dockapps/DockAppRegistry.h"

#include "dockapps/DockAppsPaths.h"
#include "dockapps/JsonText.h"
#include "dockapps/RunnerMode.h"
#include "platform/AppLog.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

namespace nuvaro::dockapps {
namespace {

// 2001-01-01 00:00:00 UTC in seconds since the Unix epoch.
constexpr double kReferenceEpochSeconds = 978307200.0;

} // namespace

QString DockAppEntry::bundleId() const { return bundleIdFor(key); }

QString DockAppEntry::path() const { return paths::folder() + QLatin1Char('/') + fileName; }

double DockAppEntry::referenceSeconds(const QDateTime& time)
{
    // Milliseconds survive as the fraction: half a second after the reference date is 978307200500
    // ms, which gives 0.5.
    return double(time.toMSecsSinceEpoch()) / 1000.0 - kReferenceEpochSeconds;
}

QDateTime DockAppEntry::fromReferenceSeconds(double seconds)
{
    // Rounded, not truncated: the sum in floating point can land just below a whole millisecond,
    // and truncation would then lose one on the way back.
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround((seconds + kReferenceEpochSeconds) * 1000.0)),
                                          Qt::UTC);
}

QJsonObject DockAppEntry::toJson() const
{
    QJsonObject json{
        {QStringLiteral("key"), key},
        {QStringLiteral("label"), label},
        {QStringLiteral("fileName"), fileName},
        {QStringLiteral("startURL"), startUrl},
        {QStringLiteral("hostVersion"), hostVersion},
        {QStringLiteral("createdAt"), createdAt},
        {QStringLiteral("pinnedByUs"), pinnedByUs},
    };
    if (iconSha256)
        json.insert(QStringLiteral("iconSHA256"), *iconSha256);
    return json;
}

std::optional<DockAppEntry> DockAppEntry::fromJson(const QJsonValue& json)
{
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject object = json.toObject();
    DockAppEntry entry;
    const std::optional<QString> key = textMember(object, "key");
    const std::optional<QString> label = textMember(object, "label");
    const std::optional<QString> fileName = textMember(object, "fileName");
    const std::optional<QString> startUrl = textMember(object, "startURL");
    const std::optional<QString> hostVersion = textMember(object, "hostVersion");
    const QJsonValue icon = object.value(QLatin1String("iconSHA256"));
    const QJsonValue createdAt = object.value(QLatin1String("createdAt"));
    const QJsonValue pinned = object.value(QLatin1String("pinnedByUs"));
    if (!key || !label || !fileName || !startUrl || !hostVersion || !createdAt.isDouble() || !pinned.isBool())
        return std::nullopt;
    // A wrongly typed icon hash rejects the whole entry instead of dropping the hash, so the
    // stored member is kept raw and not rewritten without it.
    if (!icon.isUndefined() && !icon.isNull() && !icon.isString())
        return std::nullopt;
    entry.key = *key;
    entry.label = *label;
    entry.fileName = *fileName;
    entry.startUrl = *startUrl;
    entry.hostVersion = *hostVersion;
    if (icon.isString())
        entry.iconSha256 = icon.toString();
    entry.createdAt = createdAt.toDouble();
    entry.pinnedByUs = pinned.toBool();
    return entry;
}

DockAppRegistry::DockAppRegistry(platform::Defaults& defaults) : defaults_(defaults) {}

DockAppRegistry::Stored DockAppRegistry::read() const
{
    Stored stored;
    const QString name = QLatin1String(kDefaultsKey);
    // A value that was never stored counts as readable and empty, so the first write has nothing
    // to set aside.
    if (!defaults_.contains(name))
        return stored;
    const std::optional<QByteArray> data = defaults_.data(name);
    QJsonParseError error{};
    const QJsonDocument document = data ? QJsonDocument::fromJson(*data, &error) : QJsonDocument();
    if (!data || error.error != QJsonParseError::NoError || !document.isObject()) {
        stored.readable = false;
        // read() runs on every lookup, so the set keeps one bad value from filling the log. It
        // lasts as long as this object.
        if (!loggedKeys_.contains(name)) {
            loggedKeys_.insert(name);
            appLog(QStringLiteral("dockapps: the registry is unreadable"));
        }
        return stored;
    }
    const QJsonObject object = document.object();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (std::optional<DockAppEntry> entry = DockAppEntry::fromJson(it.value())) {
            stored.entries.insert(it.key(), std::move(*entry));
            continue;
        }
        stored.unreadable.insert(it.key(), it.value());
        if (!loggedKeys_.contains(it.key())) {
            loggedKeys_.insert(it.key());
            appLog(QStringLiteral("dockapps: registry entry %1 is unreadable, kept as stored").arg(it.key()));
        }
    }
    return stored;
}

// Builds the new value from the unreadable members plus `entries`. A readable entry that is absent
// from `entries` is thereby deleted, so callers must pass the full set, not just their change.
void DockAppRegistry::write(const QMap<QString, DockAppEntry>& entries, const std::optional<QString>& removedKey)
{
    const Stored previous = read();
    QJsonObject object = previous.unreadable;
    // Needed for a key whose stored member is unreadable: it is not in the caller's map, so
    // leaving it out there would not delete it.
    if (removedKey)
        object.remove(*removedKey);
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
        // JSON has no spelling for these: such an entry would not read back.
        if (!std::isfinite(it.value().createdAt)) {
            appLog(QStringLiteral("dockapps: registry entry %1 has no valid creation time; not written").arg(it.key()));
            // One bad time abandons the whole write, before anything is stored, so the other
            // entries keep their previous state too.
            return;
        }
        // Inserted after the leftovers, so a new entry replaces an unreadable member under the
        // same key.
        object.insert(it.key(), it.value().toJson());
    }
    const QString name = QLatin1String(kDefaultsKey);
    // The copy must succeed before the main value is replaced; otherwise the only copy of the
    // unreadable data would be lost. It replaces an earlier copy under that key.
    if (!previous.readable && !defaults_.setValue(QLatin1String(kUnreadableKey), defaults_.value(name))) {
        appLog(QStringLiteral("dockapps: the unreadable registry cannot be kept aside; not written"));
        return;
    }
    if (!defaults_.setValue(name, QJsonDocument(object).toJson(QJsonDocument::Compact)))
        appLog(QStringLiteral("dockapps: the registry cannot be written"));
}

QMap<QString, DockAppEntry> DockAppRegistry::all() const { return read().entries; }

void DockAppRegistry::setAll(const QMap<QString, DockAppEntry>& entries) { write(entries, std::nullopt); }

std::optional<DockAppEntry> DockAppRegistry::entry(const QString& key) const
{
    const QMap<QString, DockAppEntry> entries = all();
    const auto it = entries.constFind(key);
    if (it == entries.constEnd())
        return std::nullopt;
    return *it;
}

void DockAppRegistry::setEntry(const QString& key, const std::optional<DockAppEntry>& entry)
{
    QMap<QString, DockAppEntry> entries = all();
    if (entry)
        entries.insert(key, *entry);
    else
        entries.remove(key);
    // The key is named only for a removal. When an entry is set, the insertion in write() already
    // replaces whatever was stored there.
    write(entries, entry ? std::nullopt : std::optional<QString>(key));
}

} // namespace nuvaro::dockapps
