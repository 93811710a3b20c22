#include "platform/ImageResolution.h"

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QtEndian>

#include <cmath>

namespace nuvaro::platform {
namespace {

constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";
constexpr double kMetresPerInch = 0.0254;

enum class PngAnswer { NotPng, Stated, NoneStated };

// Walks the chunks before the image data (where pHYs must stand) by their
// lengths, reading only their headers and pHYs itself.
PngAnswer readPngDensity(QFile& file, double* dpi)
{
    if (file.read(8) != QByteArray(kPngSignature, 8))
        return PngAnswer::NotPng;
    for (;;) {
        const QByteArray header = file.read(8);
        if (header.size() != 8)
            return PngAnswer::NoneStated;
        const quint32 length = qFromBigEndian<quint32>(header.constData());
        const QByteArray type = header.mid(4, 4);
        if (type == "IDAT" || type == "IEND" || length > 0x7fffffffu)
            return PngAnswer::NoneStated;
        if (type == "pHYs") {
            const QByteArray body = file.read(9);
            if (length != 9 || body.size() != 9)
                return PngAnswer::NoneStated;
            const quint32 perUnitX = qFromBigEndian<quint32>(body.constData());
            // Unit 1 is the metre; 0 states only the aspect ratio.
            if (body.at(8) != 1 || perUnitX == 0)
                return PngAnswer::NoneStated;
            // Whole dots per metre can't state a round resolution exactly
            // (100 dpi is written as 3937): to the hundredth, as it was meant.
            *dpi = std::round(perUnitX * kMetresPerInch * 100) / 100;
            return PngAnswer::Stated;
        }
        if (!file.seek(file.pos() + qint64(length) + 4))
            return PngAnswer::NoneStated;
    }
}

} // namespace

std::optional<double> statedDotsPerInch(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    double dpi = 0;
    switch (readPngDensity(file, &dpi)) {
    case PngAnswer::Stated:
        return dpi;
    case PngAnswer::NoneStated:
        return std::nullopt;
    case PngAnswer::NotPng:
        break;
    }
    QImageReader reader(path);
    const QImage image = reader.read();
    if (image.isNull() || image.dotsPerMeterX() <= 0)
        return std::nullopt;
    return image.dotsPerMeterX() * kMetresPerInch;
}

} // namespace nuvaro::platform
