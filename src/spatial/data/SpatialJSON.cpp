/*
 * Turns loosely typed JSON values into optional typed ones, and builds and reads the ids that tie
 * a card to its record. The readers lean on one another: dicts() walks arr(), date() takes its
 * text from str(), and str() and int64() share exactInteger() so that large integers keep all
 * their digits. Text that Qt's number conversion would read too generously has to match a pattern
 * first. A value that doesn't fit comes back as none or as an empty list.
 */
#include "spatial/data/SpatialJSON.h"

#include "platform/StrictText.h"
#include "platform/TextRules.h"

#include <QRegularExpression>
#include <QUuid>

#include <cmath>

namespace nuvaro::spatial {
namespace SpatialJSON {
namespace {

// Integers beyond this cannot be told apart from their neighbours in a
// double, nor held as a 64-bit integer once rounded.
constexpr double kIntegerBound = 9.2e18;

// A decimal number in plain or exponent notation and nothing else (no
// "inf", "nan", hexadecimal or trailing characters, which Qt's own
// conversion would take).
std::optional<double> parseDecimal(const QString& text)
{
    // A digit must stand before or after the point, so "5.", ".5" and "-2e3" pass while "." and
    // "1e" don't.
    static const QRegularExpression shape(QStringLiteral(R"(^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?$)"));
    if (!shape.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double value = text.toDouble(&ok);
    // The right shape doesn't guarantee a finite value: "1e999" matches the pattern but is too
    // large for a double.
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// A JSON number's exact integer value (doubles lose integers above 2^53),
// or none when it has a fraction or lies outside 64 bits: toInteger()
// answers its default then, so two defaults tell the cases apart.
std::optional<qint64> exactInteger(const QJsonValue& value)
{
    // For 2.5 the two calls answer 0 and 1, which differ; a real 0 answers 0 both times and is
    // kept.
    const qint64 integer = value.toInteger(0);
    if (integer != value.toInteger(1))
        return std::nullopt;
    return integer;
}

} // namespace

std::optional<QJsonObject> dict(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    return value.toObject();
}

QJsonArray arr(const QJsonValue& value) { return value.isArray() ? value.toArray() : QJsonArray(); }

QList<QJsonObject> dicts(const QJsonValue& value)
{
    QList<QJsonObject> out;
    for (const QJsonValue& element : arr(value)) {
        if (element.isObject())
            out.append(element.toObject());
    }
    return out;
}

std::optional<QString> str(const QJsonValue& value)
{
    if (value.isString()) {
        const QString trimmed = value.toString().trimmed();
        if (trimmed.isEmpty())
            return std::nullopt;
        return trimmed;
    }
    if (!value.isDouble())
        return std::nullopt;
    // Tried before the double, which would print 9007199254740993 with its last digit changed.
    if (const std::optional<qint64> integer = exactInteger(value))
        return QString::number(*integer);
    const double d = value.toDouble();
    // Whole numbers too large for 64 bits still print without an exponent: 1e20 gives
    // "100000000000000000000". From 1e21 on, the shortest notation below takes over.
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e21)
        return QString::number(d, 'f', 0);
    return QString::number(d, 'g', QLocale::FloatingPointShortest);
}

std::optional<qint64> int64(const QJsonValue& value)
{
    if (value.isDouble()) {
        const double d = value.toDouble();
        // Must come before the cast below: converting a double outside the 64-bit range is
        // undefined behaviour. The bound lies just under 2^63, about 9.223e18.
        if (!std::isfinite(d) || std::fabs(d) >= kIntegerBound)
            return std::nullopt;
        if (const std::optional<qint64> integer = exactInteger(value))
            return integer;
        return static_cast<qint64>(std::trunc(d));
    }
    if (!value.isString())
        return std::nullopt;
    const QString text = platform::text::trimHorizontal(value.toString());
    if (text.isEmpty())
        return std::nullopt;
    // Plain integers are read as such first, so long ones don't lose digits on the way through a
    // double.
    if (const std::optional<qint64> integer = platform::StrictText::decimal(text))
        return integer;
    const std::optional<double> d = parseDecimal(text);
    if (!d || std::fabs(*d) >= kIntegerBound)
        return std::nullopt;
    // Text is rounded where a JSON number is truncated: "2.7" gives 3, the number 2.7 gives 2.
    return static_cast<qint64>(std::round(*d));
}

std::optional<double> number(const QJsonValue& value)
{
    if (value.isDouble()) {
        const double d = value.toDouble();
        if (!std::isfinite(d))
            return std::nullopt;
        return d;
    }
    if (!value.isString())
        return std::nullopt;
    return parseDecimal(platform::text::trimHorizontal(value.toString()));
}

std::optional<bool> boolean(const QJsonValue& value)
{
    if (value.isBool())
        return value.toBool();
    if (value.isDouble())
        return value.toDouble() != 0;
    if (!value.isString())
        return std::nullopt;
    const QString word = value.toString().toLower();
    if (word == u"true" || word == u"t" || word == u"1" || word == u"yes")
        return true;
    if (word == u"false" || word == u"f" || word == u"0" || word == u"no")
        return false;
    return std::nullopt;
}

std::optional<QDateTime> date(const QJsonValue& value)
{
    if (value.isDouble()) {
        const double seconds = value.toDouble();
        // Rounding after the multiplication keeps fractions of a second: 1700000000.25 becomes
        // 1700000000250 ms.
        const double millis = std::round(seconds * 1000);
        if (!std::isfinite(millis) || std::fabs(millis) >= kIntegerBound)
            return std::nullopt;
        return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(millis), Qt::UTC);
    }
    const std::optional<QString> read = str(value);
    if (!read)
        return std::nullopt;
    QString text = *read;
    if (text.size() == 10) {
        static const QRegularExpression dayShape(QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})$)"));
        const QRegularExpressionMatch m = dayShape.match(text);
        if (m.hasMatch()) {
            const QDate day(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
            // A day that doesn't exist, such as 2024-02-30, gets no local midnight and goes on to
            // the date-time reading below.
            if (day.isValid())
                return QDateTime(day, QTime(0, 0), Qt::LocalTime);
        }
    }
    text.replace(QLatin1Char(' '), QLatin1Char('T'));
    static const QRegularExpression fraction(QStringLiteral(R"(\.(\d+))"));
    const QRegularExpressionMatch f = fraction.match(text);
    // ".123456" keeps ".123": three digits stay after the point and the other three are removed,
    // while a zone behind them is untouched.
    if (f.hasMatch() && f.capturedLength(1) > 3)
        text.remove(f.capturedStart(1) + 3, f.capturedLength(1) - 3);
    static const QRegularExpression hoursOnlyZone(QStringLiteral(R"([+-]\d{2}$)"));
    // Must run before the zone test: "+02" has no minutes, so that pattern would miss it and the
    // text would end in "+02Z".
    if (hoursOnlyZone.match(text).hasMatch())
        text += QStringLiteral(":00");
    static const QRegularExpression zone(QStringLiteral(R"((Z|[+-]\d{2}:?\d{2})$)"));
    if (!zone.match(text).hasMatch())
        text += QLatin1Char('Z');
    return platform::StrictText::timestamp(text);
}

QString fold(const QString& text) { return platform::text::foldForSearch(text).simplified(); }

} // namespace SpatialJSON

QString SpatialRecordId::make(const QString& kind, const QString& id)
{
    // A UUID without braces starts with eight hexadecimal digits, so the tag itself holds neither
    // ":" nor "#".
    const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(8);
    return kind + QLatin1Char(':') + id + QLatin1Char('#') + tag;
}

std::optional<SpatialRecordId> SpatialRecordId::parse(const QString& cardId)
{
    const qsizetype colon = cardId.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return std::nullopt;
    qsizetype start = colon + 1;
    while (start < cardId.size() && cardId.at(start) == QLatin1Char('#'))
        ++start;
    const qsizetype hash = cardId.indexOf(QLatin1Char('#'), start);
    // In "invoice:42#1A2B3C4D" the colon is at 7 and the hash at 10, so the id is the two
    // characters from 8, "42". Without a hash, the length -1 takes all the rest.
    const QString id = cardId.mid(start, hash < 0 ? -1 : hash - start);
    if (id.isEmpty())
        return std::nullopt;
    return SpatialRecordId{cardId.left(colon), id};
}

} // namespace nuvaro::spatial
