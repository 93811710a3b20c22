/*
 * Parses decimal integers and date-times from text, returning nothing when the text does not fit.
 * decimal() takes an optional sign and ASCII digits, with no spaces, and checks the range before
 * each step. timestamp() first brings a fraction to three digits, then matches the whole shape,
 * checks the calendar and clock values, and converts to UTC.
 */
#include "platform/StrictText.h"

#include <QRegularExpression>

#include <limits>

namespace nuvaro::platform::StrictText {

std::optional<qint64> decimal(const QString& text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    // Accumulate as a negative number: its range holds the most negative
    // value as well.
    qint64 value = 0;
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        // Division truncates toward zero, so this tests value * 10 - digit without overflowing. At
        // value -922337203685477580 a digit 8 passes and lands exactly on min; for a 9 the bound
        // is -922337203685477579, so it fails.
        if (value < (min + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    // Without a minus sign 9223372036854775808 has no qint64 form, and negating min would
    // overflow.
    if (value == min)
        return std::nullopt;
    return -value;
}

std::optional<QDateTime> timestamp(const QString& input)
{
    QString text = input;
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    if (dot >= 0) {
        qsizetype zone = -1;
        for (qsizetype i = dot; i < text.size(); ++i) {
            const QChar c = text[i];
            if (c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('Z')) {
                zone = i;
                break;
            }
        }
        if (zone >= 0) {
            QString fraction = text.mid(dot + 1, zone - dot - 1);
            // Cut, not rounded, to milliseconds: ".5" becomes ".500" and ".123456" becomes ".123".
            fraction = fraction.size() >= 3 ? fraction.left(3) : fraction.leftJustified(3, QLatin1Char('0'));
            text = text.left(dot) + QLatin1Char('.') + fraction + text.mid(zone);
        }
    }
    // The internet date-time profile; a fraction is required exactly when the
    // text holds a ".".
    static const QRegularExpression withFraction(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})\.(\d{3})(?:(Z)|([+-])(\d{2}):(\d{2}))$)"));
    // The empty group 7 keeps the zone in groups 8 to 11 for both patterns.
    static const QRegularExpression withoutFraction(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})()(?:(Z)|([+-])(\d{2}):(\d{2}))$)"));
    const bool fractional = text.contains(QLatin1Char('.'));
    const QRegularExpressionMatch m = (fractional ? withFraction : withoutFraction).match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(),
                     fractional ? m.captured(7).toInt() : 0);
    // The patterns check digits only; this turns away February 30 or hour 24.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    int offset = 0;
    if (m.captured(8).isEmpty()) {
        const int hours = m.captured(10).toInt(), minutes = m.captured(11).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        offset = (hours * 3600 + minutes * 60) * (m.captured(9) == QLatin1String("-") ? -1 : 1);
    }
    // The offset is local time minus UTC, so it is subtracted: 12:00 at +02:00 gives 7200 and
    // becomes 10:00 UTC.
    return QDateTime(date, time, Qt::UTC).addSecs(-offset);
}

} // namespace nuvaro::platform::StrictText
