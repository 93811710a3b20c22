#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <optional>

namespace nuvaro::library::RecordingsFormat {

// Compact clock text for a length in seconds, rounded to the nearest whole
// second (halves away from zero): "m:ss" below an hour ("0:05", "59:59"),
// "h:mm:ss" from an hour on ("1:02:05"). Lengths that are not finite or
// below zero read as "0:00"; very long ones are capped at a 64-bit second
// count.
QString duration(double seconds);

// The length in words for screen readers: hours, minutes and seconds from
// an hour on (decided before rounding), minutes and seconds below it, units
// that are zero left out ("1 hour, 2 minutes, 5 seconds", "60 minutes",
// "0 seconds"). Numbers follow `locale`; a length that cannot be spoken
// falls back to duration().
QString spokenDuration(double seconds, const QLocale& locale = QLocale());

// A date in the locale's abbreviated style ("May 1, 2024"), shown in local
// time.
QString date(const QDateTime& when, const QLocale& locale = QLocale());
// The abbreviated date and the locale's short time ("May 1, 2024, 10:20 AM").
QString dateAndTime(const QDateTime& when, const QLocale& locale = QLocale());

// The header's detail line: the length (when known), the creation date and
// time, and the size (when known, as file managers count it), joined by
// " · ".
QString meta(std::optional<double> length, const QDateTime& created, std::optional<qint64> size,
             const QLocale& locale = QLocale());

// `text` for a one-line place (a title): line breaks, tabs and other
// control characters become spaces, so a name can never draw a second line.
QString oneLine(const QString& text);

// A cell's accessible label: the name, the spoken length (when known) and
// the abbreviated date, joined by ", ".
QString cellLabel(const QString& stem, std::optional<double> length, const QDateTime& created,
                  const QLocale& locale = QLocale());

} // namespace nuvaro::library::RecordingsFormat
