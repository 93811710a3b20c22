#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

namespace nuvaro::spatial {

// The value readers and the text cleaning shared by the document payloads:
// the assistant's document effects, the signing interface's view and the
// selection sent back. Each reader takes one JSON value (a missing key reads
// as undefined, like null) and gives a value or none; booleans are never
// numbers and numbers never booleans. Pure; any thread.
namespace SpatialDocWire {

// A string of exactly 36 characters in the form 8-4-4-4-12 hexadecimal digits
// with hyphens (either case), in lower case. No braces, no other form.
std::optional<QString> uuid(const QJsonValue& value);

// A string that, in lower case, has 16 to 128 characters, each an ASCII
// hexadecimal digit; in lower case. Full-width and other digits are refused.
std::optional<QString> rev(const QJsonValue& value);

// A JSON number whose value is whole and of magnitude below 1,000,000,000:
// 1.0 reads as 1; 2.5 and 1e9 are refused.
std::optional<int> integer(const QJsonValue& value);

// A JSON boolean.
std::optional<bool> boolean(const QJsonValue& value);

// A finite JSON number.
std::optional<double> number(const QJsonValue& value);

// `text` without the invisible and control scalars: U+0000-U+001F (a line
// feed survives when `keepNewlines`; carriage return and tab never do),
// U+007F-U+009F, U+200B-U+200F, U+202A-U+202E, U+2060-U+2069 and U+FEFF.
// Nothing else changes: no trimming, no folding.
QString clean(const QString& text, bool keepNewlines);

// `text` cut to its first `max` user-perceived characters when it has more.
QString cap(const QString& text, qsizetype max);

// The number of Unicode scalar values in `text` (a surrogate pair counts once).
qsizetype scalarCount(const QString& text);

} // namespace SpatialDocWire
} // namespace nuvaro::spatial
