/*
 * Reads single JSON values strictly and cleans and measures text for the document payloads. The
 * readers convert nothing from one JSON type to another: each tests the type first, then the
 * content, and gives none on a mismatch. The functions share no state, so they can be called in
 * any order.
 */
#include "spatial/documents/SpatialDocWire.h"

#include "platform/TextRules.h"


#include <cmath>

namespace nuvaro::spatial::SpatialDocWire {

namespace {

// Compares code units with the ASCII ranges, because QChar's own digit test also accepts digits of
// other scripts.
bool isAsciiHex(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

bool isInvisible(char32_t scalar, bool keepNewlines)
{
    // Covers tab and carriage return as well; a line feed is the one control character that can be
    // kept.
    if (scalar <= 0x1F)
        return !(keepNewlines && scalar == 0x0A);
    return (scalar >= 0x7F && scalar <= 0x9F) || (scalar >= 0x200B && scalar <= 0x200F)
        || (scalar >= 0x202A && scalar <= 0x202E) || (scalar >= 0x2060 && scalar <= 0x2069) || scalar == 0xFEFF;
}

} // namespace

std::optional<QString> uuid(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString();
    // The exact length comes first: it keeps the four hyphen positions below within the text.
    if (text.size() != 36)
        return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? text[i] != QLatin1Char('-') : !isAsciiHex(text[i]))
            return std::nullopt;
    }
    return text.toLower();
}

std::optional<QString> rev(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString().toLower();
    if (text.size() < 16 || text.size() > 128)
        return std::nullopt;
    for (const QChar c : text) {
        if (!isAsciiHex(c))
            return std::nullopt;
    }
    return text;
}

std::optional<int> integer(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // std::round rounds halves away from zero; a whole number is its own rounding.
    if (!std::isfinite(number) || std::round(number) != number || std::fabs(number) >= 1e9)
        return std::nullopt;
    return int(number);
}

std::optional<bool> boolean(const QJsonValue& value)
{
    if (!value.isBool())
        return std::nullopt;
    return value.toBool();
}

std::optional<double> number(const QJsonValue& value)
{
    if (!value.isDouble() || !std::isfinite(value.toDouble()))
        return std::nullopt;
    return value.toDouble();
}

QString clean(const QString& text, bool keepNewlines)
{
    QString out;
    out.reserve(text.size());
    // Every character to remove lies in the Basic Multilingual Plane, so a
    // surrogate (of a pair or alone) is always kept as it is.
    for (const QChar c : text) {
        if (!isInvisible(c.unicode(), keepNewlines))
            out.append(c);
    }
    return out;
}

QString cap(const QString& text, qsizetype max) { return platform::text::firstGraphemes(text, max); }

qsizetype scalarCount(const QString& text)
{
    qsizetype count = text.size();
    // Starts from the UTF-16 length and takes one off per pair: a letter and an emoji stored as a
    // pair have size 3 and count 2. The extra step skips the low half; a lone surrogate still
    // counts as one.
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i].isHighSurrogate() && text[i + 1].isLowSurrogate()) {
            --count;
            ++i;
        }
    }
    return count;
}

} // namespace nuvaro::spatial::SpatialDocWire
