#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

namespace nuvaro::status {

// A bundled symbol (resources/icons/<name>.svg) drawn at `size` logical
// pixels in one colour, sharp on screens scaled by `devicePixelRatio`.
QPixmap symbolPixmap(const QString& name, int size, const QColor& color, qreal devicePixelRatio = 1.0);

} // namespace nuvaro::status
