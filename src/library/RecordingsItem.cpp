#include "library/RecordingsItem.h"

#include <QDate>
#include <QJsonValue>
#include <QTime>

#include <limits>

namespace nuvaro::library {
namespace {

// A signed 64-bit decimal integer and nothing else (an optional sign, then
// digits only, without overflow).
std::optional<qint64> decimalInteger(const QString& text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    // Accumulate negatively: the most negative value has no positive twin.
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        if (value < (std::numeric_limits<qint64>::min() + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == std::numeric_limits<qint64>::min())
            return std::nullopt;
        value = -value;
    }
    return value;
}

// `count` ASCII digits of `text` at `at`, or -1.
int digitsAt(const QString& text, qsizetype at, int count)
{
    if (at + count > text.size())
        return -1;
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const char16_t c = text[at + i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

bool charAt(const QString& text, qsizetype at, char c) { return at < text.size() && text[at] == QLatin1Char(c); }

// The fraction cut or padded to three digits; the text unchanged when it has
// no "." or no zone after it.
QString normaliseFraction(const QString& text)
{
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    if (dot < 0)
        return text;
    qsizetype zone = -1;
    for (qsizetype i = dot + 1; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('Z')) {
            zone = i;
            break;
        }
    }
    if (zone < 0)
        return text;
    const QString digits = text.mid(dot + 1, zone - dot - 1).left(3).leftJustified(3, QLatin1Char('0'));
    return text.left(dot) + QLatin1Char('.') + digits + text.mid(zone);
}

} // namespace

std::optional<QDateTime> RecordingsItem::parseTimestamp(const QString& input)
{
    const QString text = normaliseFraction(input);
    // YYYY-MM-DDTHH:MM:SS[.fff](Z|+HH:MM|-HH:MM)
    const int year = digitsAt(text, 0, 4);
    const int month = digitsAt(text, 5, 2);
    const int day = digitsAt(text, 8, 2);
    const int hour = digitsAt(text, 11, 2);
    const int minute = digitsAt(text, 14, 2);
    const int second = digitsAt(text, 17, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0 || !charAt(text, 4, '-')
        || !charAt(text, 7, '-') || !charAt(text, 10, 'T') || !charAt(text, 13, ':') || !charAt(text, 16, ':'))
        return std::nullopt;
    qsizetype at = 19;
    int millis = 0;
    if (charAt(text, at, '.')) {
        millis = digitsAt(text, at + 1, 3);
        if (millis < 0)
            return std::nullopt;
        at += 4;
    }
    int offsetSeconds = 0;
    if (charAt(text, at, 'Z')) {
        ++at;
    } else if (charAt(text, at, '+') || charAt(text, at, '-')) {
        const int sign = charAt(text, at, '-') ? -1 : 1;
        const int zoneHours = digitsAt(text, at + 1, 2);
        const int zoneMinutes = digitsAt(text, at + 4, 2);
        if (zoneHours < 0 || zoneMinutes < 0 || !charAt(text, at + 3, ':') || zoneHours > 23 || zoneMinutes > 59)
            return std::nullopt;
        offsetSeconds = sign * (zoneHours * 3600 + zoneMinutes * 60);
        at += 6;
    } else {
        return std::nullopt;
    }
    if (at != text.size())
        return std::nullopt;
    const QDate date(year, month, day);
    if (!date.isValid() || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    const QDateTime local(date, QTime(hour, minute, second, millis), Qt::OffsetFromUTC, offsetSeconds);
    if (!local.isValid())
        return std::nullopt;
    return local.toUTC();
}

QString RecordingsItem::extensionOf(const QString& name)
{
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
    const std::optional<qint64> versionNumber = decimalInteger(version.toString());
    if (!versionNumber || !name.isString())
        return std::nullopt;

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
    item.created = created ? *created : QDateTime::fromMSecsSinceEpoch(*versionNumber / 1000, Qt::UTC);
    return item;
}

QString RecordingsItem::cacheKey() const
{
    return id + QLatin1Char('_') + contentVersion.value_or(QStringLiteral("0"));
}

QString RecordingsItem::stem() const
{
    // A dot at the start begins a hidden name, not an extension.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

} // namespace nuvaro::library
