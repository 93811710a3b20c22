/*
 * Prepares what the screenshot tests run on: small PNGs with or without a stated density, a home
 * folder with its user-dirs file, a file's creation time and the scale to expect when a picture
 * states none.
 */
#include "screenshots/ScreenshotFixtures.h"

#include "support/TestEnvironment.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QImage>
#include <QStandardPaths>
#include <QtEndian>

#include <sys/xattr.h>

namespace nuvaro::test {

bool writePng(const QString& path, QSize size, double dpi)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    // PNG keeps density as whole dots per metre, so the value is rounded: 72 / 0.0254 is 2834.6,
    // and adding 0.5 before the cut gives 2835.
    const int dotsPerMetre = int(dpi / 0.0254 + 0.5);
    image.setDotsPerMeterX(dotsPerMetre);
    image.setDotsPerMeterY(dotsPerMetre);
    return image.save(path, "PNG");
}

QByteArray pngWithoutDensity(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // Drop the pHYs chunk: 4 bytes of length, its type, 9 bytes, 4 of CRC.
    const qsizetype at = png.indexOf("pHYs");
    // The match is at the chunk's type, 4 bytes past its start. Without a match it is -1 and the
    // bytes stay as they are.
    if (at >= 4)
        png.remove(at - 4, 4 + 4 + 9 + 4);
    return png;
}

bool setUserFolders(const QString& home, const QString& pictures, const QString& desktop)
{
    // Must come before the lookup below, since Qt derives the config folder from HOME unless
    // XDG_CONFIG_HOME is set.
    qputenv("HOME", QFile::encodeName(home));
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    QByteArray dirs;
    if (!pictures.isEmpty())
        dirs += "XDG_PICTURES_DIR=\"" + QFile::encodeName(pictures) + "\"\n";
    if (!desktop.isEmpty())
        dirs += "XDG_DESKTOP_DIR=\"" + QFile::encodeName(desktop) + "\"\n";
    return QDir().mkpath(config) && writeFile(config + QStringLiteral("/user-dirs.dirs"), dirs);
}

bool setCreated(const QString& path, qint64 msecsSinceEpoch)
{
    const QByteArray value = QByteArray::number(msecsSinceEpoch);
    // Stored as decimal text without a terminator; flags of 0 create the attribute or replace it.
    return ::setxattr(QFile::encodeName(path).constData(), "user.nuvaro.created", value.constData(),
                      size_t(value.size()), 0)
        == 0;
}

double screenScale()
{
    const QScreen* screen = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                                ? QGuiApplication::primaryScreen()
                                : nullptr;
    return screen ? screen->devicePixelRatio() : 2.0;
}

} // namespace nuvaro::test
