/*
 * Turns a recording's length, dates, size and name into text to show or speak. Lengths are rounded
 * by wholeSeconds(), so the clock and spoken forms agree on the second; dates move to local time
 * before a day or hour is taken. meta() and cellLabel() collect the parts that are known and then
 * join them, so a missing value leaves no stray separator.
 */
#include "library/RecordingsFormat.h"

#include "status/ByteCount.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QStringList>

#include <cmath>
#include <limits>

namespace nuvaro::library::RecordingsFormat {

namespace {

// Whole seconds, halves away from zero (std::round), kept within what a
// 64-bit count holds.
qint64 wholeSeconds(double seconds)
{
    // NaN and infinity are turned away first, because converting them to an integer is undefined,
    // as it is for a value past the 64-bit range.
    if (!std::isfinite(seconds) || seconds <= 0)
        return 0;
    const double rounded = std::round(seconds);
    // 2^63 is exactly representable; anything at or above it is capped.
    if (rounded >= 9223372036854775808.0)
        return std::numeric_limits<qint64>::max();
    return qint64(rounded);
}

// The functions here belong to no QObject, so the translation context is named by hand.
QString tr(const char* text) { return QCoreApplication::translate("RecordingsFormat", text); }

QString unit(qint64 count, const char* one, const char* many, const QLocale& locale)
{
    return count == 1 ? tr(one).arg(locale.toString(count)) : tr(many).arg(locale.toString(count));
}

// The locale's long date pattern without the weekday and with short month
// names: "dddd, MMMM d, yyyy" becomes "MMM d, yyyy".
QString abbreviatedPattern(const QLocale& locale)
{
    QString pattern = locale.dateFormat(QLocale::LongFormat);
    static const QRegularExpression weekday(QStringLiteral("dddd[,.]?\\s*"));
    pattern.remove(weekday);
    pattern.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    // Trimming drops the space left over where a locale puts the weekday last.
    return pattern.trimmed();
}

} // namespace

QString duration(double seconds)
{
    const qint64 n = wholeSeconds(seconds);
    // Tested after rounding: 3599.6 becomes 3600 and reads "1:00:00".
    if (n < 3600)
        return QString::asprintf("%lld:%02lld", n / 60, n % 60);
    return QString::asprintf("%lld:%02lld:%02lld", n / 3600, (n / 60) % 60, n % 60);
}

QString spokenDuration(double seconds, const QLocale& locale)
{
    if (!std::isfinite(seconds) || seconds < 0)
        return duration(seconds);
    // Tested before rounding, unlike in duration(): 3599.6 counts as below an hour, n is 3600, and
    // n / 60 gives "60 minutes".
    const bool withHours = seconds >= 3600;
    const qint64 n = wholeSeconds(seconds);
    const qint64 hours = withHours ? n / 3600 : 0;
    const qint64 minutes = withHours ? (n / 60) % 60 : n / 60;
    const qint64 rest = n % 60;
    QStringList parts;
    if (hours > 0)
        parts << unit(hours, "%1 hour", "%1 hours", locale);
    if (minutes > 0)
        parts << unit(minutes, "%1 minute", "%1 minutes", locale);
    // A length of 0.4 rounds to 0 and adds no other part, so the seconds are spoken to avoid an
    // empty text.
    if (rest > 0 || parts.isEmpty())
        parts << unit(rest, "%1 second", "%1 seconds", locale);
    return parts.join(QStringLiteral(", "));
}

QString date(const QDateTime& when, const QLocale& locale)
{
    if (!when.isValid())
        return {};
    // The conversion comes before date() because the day can differ: 23:30 UTC on May 1 is already
    // May 2 two hours east.
    return locale.toString(when.toLocalTime().date(), abbreviatedPattern(locale));
}

QString dateAndTime(const QDateTime& when, const QLocale& locale)
{
    if (!when.isValid())
        return {};
    const QDateTime local = when.toLocalTime();
    return date(local, locale) + QStringLiteral(", ") + locale.toString(local.time(), QLocale::ShortFormat);
}

QString meta(std::optional<double> length, const QDateTime& created, std::optional<qint64> size, const QLocale& locale)
{
    QStringList parts;
    if (length)
        parts << duration(*length);
    if (const QString when = dateAndTime(created, locale); !when.isEmpty())
        parts << when;
    if (size)
        parts << status::fileByteCount(*size);
    return parts.join(QStringLiteral(" \u00B7 "));
}

QString oneLine(const QString& text)
{
    QString line = text;
    for (QChar& c : line) {
        // The two separators are not in the control category, so they are tested by name.
        // Replacement is one for one: a carriage return and line feed become two spaces.
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u' ';
    }
    return line;
}

QString cellLabel(const QString& stem, std::optional<double> length, const QDateTime& created, const QLocale& locale)
{
    QStringList parts;
    if (!stem.isEmpty())
        parts << stem;
    if (length)
        parts << spokenDuration(*length, locale);
    if (const QString day = date(created, locale); !day.isEmpty())
        parts << day;
    return parts.join(QStringLiteral(", "));
}

} // namespace nuvaro::library::RecordingsFormat
