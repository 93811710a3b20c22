#include "status/Symbols.h"

#include <QIcon>
#include <QPainter>

namespace nuvaro::status {

QPixmap symbolPixmap(const QString& name, int size, const QColor& color, qreal devicePixelRatio)
{
    const QIcon icon(QStringLiteral(":/status/") + name + QStringLiteral(".svg"));
    QPixmap pixmap = icon.pixmap(QSize(size, size), devicePixelRatio);
    if (pixmap.isNull())
        return pixmap;
    // The symbols are drawn in one ink: keep their shape (and any white
    // details drawn on top) and recolour the ink.
    QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = QColor::fromRgba(qUnpremultiply(line[x]));
            if (pixel.alpha() == 0 || pixel.lightness() > 200)
                continue;
            QColor tinted = color;
            tinted.setAlpha(pixel.alpha() * color.alpha() / 255);
            line[x] = qPremultiply(tinted.rgba());
        }
    }
    QPixmap result = QPixmap::fromImage(image);
    result.setDevicePixelRatio(devicePixelRatio);
    return result;
}

} // namespace nuvaro::status
