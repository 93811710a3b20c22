#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace nuvaro::platform {

// Readers of the service's texts that accept exactly one form, whatever
// laxer forms Qt's own conversions would take.
namespace StrictText {

// An optional "+" or "-", then one or more ASCII digits, nothing else,
// within 64 signed bits.
std::optional<qint64> decimal(const QString& text);

// An RFC 3339 internet date-time ("2024-05-01T10:20:30Z", an optional
// fraction, "Z" or a "+hh:mm" offset; "T" and "Z" in upper case), as UTC. A
// fraction is first cut or padded to three digits (millisecond precision):
// from the first "." to the first "+", "-" or "Z" after it; a text holding a
// "." must then have that fraction. None when unreadable or out of range.
std::optional<QDateTime> timestamp(const QString& text);

} // namespace StrictText
} // namespace nuvaro::platform
