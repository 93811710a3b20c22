#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace nuvaro::spatial {

// Lenient readers of the service's loosely typed JSON: numbers that arrive
// as strings, padded or empty strings, flags written as numbers, "t"/"f" or
// words. Each takes one value (a missing key reads as undefined, which reads
// like null) and gives a typed value or none; none of them fails. Booleans
// are never numbers here. Pure; any thread.
namespace SpatialJSON {

// The value when it is an object.
std::optional<QJsonObject> dict(const QJsonValue& value);
// The value when it is an array, else the empty list.
QJsonArray arr(const QJsonValue& value);
// The objects of an array, in order (other elements skipped); empty for a
// value that is no array.
QList<QJsonObject> dicts(const QJsonValue& value);

// A string trimmed of white space and line breaks (empty gives none), or a
// number's decimal text (integers without fraction or exponent: 1042 gives
// "1042"); booleans, arrays, objects and null give none.
std::optional<QString> str(const QJsonValue& value);

// A number's value with its fraction dropped, when finite and of magnitude
// below 9.2e18. A string trimmed of spaces and tabs: a decimal integer with
// an optional sign, else a decimal number rounded to the nearest integer
// (halves away from zero) under the same bounds. Anything else, booleans
// included, gives none.
std::optional<qint64> int64(const QJsonValue& value);

// A finite number, or a string (trimmed of spaces and tabs) holding one in
// decimal or exponent notation; anything else gives none.
std::optional<double> number(const QJsonValue& value);

// Numbers and booleans: true when not zero. Strings, lower-cased but not
// trimmed: "true", "t", "1", "yes" are true, "false", "f", "0", "no" false.
// Anything else gives none.
std::optional<bool> boolean(const QJsonValue& value);

// A point in time: a number is seconds since 1970 (UTC); a text of exactly
// ten characters "yyyy-MM-dd" is local midnight of that day in the system
// time zone; any other text is read as an RFC 3339 date-time after these
// repairs: every space becomes "T", a fraction is cut to milliseconds, a
// zone of a sign and two digits gets ":00", and a text without a zone is UTC.
std::optional<QDateTime> date(const QJsonValue& value);

// The key by which two names count as the same: case and accents folded,
// runs of white space joined into single spaces, ends trimmed.
QString fold(const QString& text);

} // namespace SpatialJSON

// The record behind a card, written into the card's id as "{kind}:{id}#{tag}"
// so that a later action on the card can find the record again.
struct SpatialRecordId {
    QString kind;
    QString id;

    // A new card id for the record: "{kind}:{id}#" and the first eight
    // characters of a fresh random UUID in upper case; every call differs.
    static QString make(const QString& kind, const QString& id);

    // The record a card id carries: the kind before the first ":" (may be
    // empty) and the id after it, up to the next "#" (leading "#" skipped).
    // None without a ":" or with an empty id.
    static std::optional<SpatialRecordId> parse(const QString& cardId);

    bool operator==(const SpatialRecordId&) const = default;
};

} // namespace nuvaro::spatial
