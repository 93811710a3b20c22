#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

namespace nuvaro::overlays {

// The text forms in which the overlays keep points, sizes and rectangles in
// the preferences: "{x, y}", "{w, h}" and "{{x, y}, {w, h}}" (numbers in
// braces, a comma and one space between them). Whole numbers are written
// without a fraction ("{32, 57}"), others with the fewest digits that read
// back to the same double, so what is written reads back unchanged.
//
// Reading is tolerant of spaces around the numbers and braces, and strict
// otherwise: text that is not exactly one such form, or holds a number that
// is not finite, reads as zero ({0, 0}, or a rectangle of zeros).
QString pointString(const QPointF& point);
QString sizeString(const QSizeF& size);
QString rectString(const QRectF& rect);

QPointF pointFromString(const QString& text);
QSizeF sizeFromString(const QString& text);
QRectF rectFromString(const QString& text);

} // namespace nuvaro::overlays
