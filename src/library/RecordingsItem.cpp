/*
 * Turns a row of the drive's listing into a recording, or refuses it, and derives the parts of the
 * name and the cache key. fromRow() checks the required fields first, then whether the row is a
 * movie, and only then fills the item, so a refused row leaves nothing half made. Optional fields
 * that cannot be read are left empty and do not cost the row its place.
 */
#include "library/RecordingsItem.h"

#include "platform/StrictText.h"

#include <QJsonValue>

#include <limits>

namespace nuvaro::library {

std::optional<QDateTime> RecordingsItem::parseTimestamp(const QString& text)
{
    return platform::StrictText::timestamp(text);
}

QString RecordingsItem::extensionOf(const QString& name)
{
    // "a.b.MOV" gives "MOV"; ".mov" and "clip" give an empty text.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.mid(dot + 1) : QString();
}

std::optional<RecordingsItem> RecordingsItem::fromRow(const QJsonObject& row)
{
    const QJsonValue id = row.value(QLatin1String("id"));
    const QJsonValue version = row.value(QLatin1String("version"));
    const QJsonValue name = row.value(QLatin1String("name"));
    if (!id.isString() || row.value(QLatin1String("kind")) != QJsonValue(QStringLiteral("file")) || !version.isString())
        return std::nullopt;
    // The number proves the text is a valid version and serves as the fallback time below; the
    // item itself keeps the text.
    const std::optional<qint64> versionNumber = platform::StrictText::decimal(version.toString());
    if (!versionNumber || !name.isString())
        return std::nullopt;

    // A missing type reads as an empty text, which leaves the decision to the extension.
    const QString mimeType = row.value(QLatin1String("mime_type")).toString();
    const QString extension = extensionOf(name.toString()).toLower();
    const bool isMovie = mimeType.startsWith(QLatin1String("video/")) || extension == QLatin1String("mp4")
                         || extension == QLatin1String("mov") || extension == QLatin1String("m4v");
    if (!isMovie)
        return std::nullopt;

    RecordingsItem item;
    item.id = id.toString();
    item.name = name.toString();
    item.version = version.toString();
    if (const QJsonValue content = row.value(QLatin1String("content_version")); content.isString())
        item.contentVersion = content.toString();
    if (const QJsonValue size = row.value(QLatin1String("size_bytes")); size.isDouble()) {
        // toInteger() keeps 64-bit values exact; a fraction or a value out of
        // range is no size.
        constexpr qint64 kMissing = std::numeric_limits<qint64>::min();
        const qint64 whole = size.toInteger(kMissing);
        if (whole != kMissing)
            item.size = whole;
    }
    const QJsonValue createdAt = row.value(QLatin1String("created_at"));
    std::optional<QDateTime> created = createdAt.isString() ? parseTimestamp(createdAt.toString()) : std::nullopt;
    // Microseconds become milliseconds, the rest dropped: 1714558830123456 gives 1714558830123.
    item.created = created ? *created : QDateTime::fromMSecsSinceEpoch(*versionNumber / 1000, Qt::UTC);
    return item;
}

QString RecordingsItem::cacheKey() const
{
    // Id "42" with content version "7" gives "42_7".
    return id + QLatin1Char('_') + contentVersion.value_or(QStringLiteral("0"));
}

QString RecordingsItem::stem() const
{
    // A dot at the start begins a hidden name, not an extension.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // "Take 2.final.mov" gives "Take 2.final", and ".mov" stays whole.
    return dot > 0 ? name.left(dot) : name;
}

} // namespace nuvaro::library
