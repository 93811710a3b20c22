#include "platform/desktop/Symbols.h"

#include <QCache>
#include <QFile>
#include <QHash>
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

// The finished drawings kept for the next repaint, by size in bytes.
constexpr qsizetype kKeptDrawingsBytes = 2 * 1024 * 1024;

struct Drawings {
    // One icon per symbol for the process's life. Qt's SVG icon keeps each
    // size it drew in the process-wide pixmap cache under a key of that icon
    // object's own: a new icon per drawing would add an entry no later
    // drawing can find, until the cache is full of them.
    QHash<QString, QIcon> icons;
    QCache<QString, QImage> tinted{kKeptDrawingsBytes};
};

// Never destroyed: the icons' engines come from a plugin, which may be gone
// by the time the process's statics go at exit.
Drawings& drawings()
{
    static Drawings* const kept = new Drawings;
    return *kept;
}

QImage tint(QImage image, const QColor& ink, qreal devicePixelRatio)
{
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
    const QString key = QStringLiteral("%1/%2/%3/%4").arg(name).arg(size).arg(ink.rgba()).arg(devicePixelRatio);
    Drawings& kept = drawings();
    if (const QImage* drawn = kept.tinted.object(key))
        return *drawn;
    auto icon = kept.icons.constFind(name);
    if (icon == kept.icons.constEnd())
        icon = kept.icons.insert(name, QIcon(pathOf(name)));
    const QImage drawn = icon->pixmap(QSize(size, size), devicePixelRatio).toImage();
    if (drawn.isNull())
        return drawn;
    const QImage image = tint(drawn, ink, devicePixelRatio);
    kept.tinted.insert(key, new QImage(image), qMax<qsizetype>(1, image.sizeInBytes()));
    return image;
}

} // namespace nuvaro::platform
