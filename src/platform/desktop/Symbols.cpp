#include "platform/desktop/Symbols.h"

#include <QFile>
#include <QIcon>
#include <QRegularExpression>

namespace nuvaro::platform {

namespace {

QString pathOf(const QString& name)
{
    // Symbol names are dotted words; anything else never reaches a path.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9]+(\\.[A-Za-z0-9]+)*$"));
    if (!plain.match(name).hasMatch())
        return {};
    return QStringLiteral(":/symbols/") + name + QStringLiteral(".svg");
}

} // namespace

bool hasSymbol(const QString& name)
{
    const QString path = pathOf(name);
    return !path.isEmpty() && QFile::exists(path);
}

QImage symbolImage(const QString& name, int size, const QColor& ink, qreal devicePixelRatio)
{
    if (size <= 0 || !hasSymbol(name))
        return {};
    const QIcon icon(pathOf(name));
    QImage image = icon.pixmap(QSize(size, size), devicePixelRatio).toImage();
    if (image.isNull())
        return image;
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = QColor::fromRgba(qUnpremultiply(line[x]));
            if (pixel.alpha() == 0 || pixel.lightness() > 200)
                continue;
            QColor tinted = ink;
            tinted.setAlpha(pixel.alpha() * ink.alpha() / 255);
            line[x] = qPremultiply(tinted.rgba());
        }
    }
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

} // namespace nuvaro::platform
