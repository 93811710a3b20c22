/*
 * Converts the platform layer's rendered symbol image into a pixmap, passing every argument
 * through.
 */
#include "status/Symbols.h"

#include "platform/desktop/Symbols.h"

namespace nuvaro::status {

QPixmap symbolPixmap(const QString& name, int size, const QColor& color, qreal devicePixelRatio)
{
    return QPixmap::fromImage(platform::symbolImage(name, size, color, devicePixelRatio));
}

} // namespace nuvaro::status
