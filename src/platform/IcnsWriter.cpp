/*
 * Packs one picture into an ICNS file and splits such a file back into its chunks. encode() walks
 * the entries() table, has pngOf() render a PNG for each row, and puts a type code and a length
 * before it; chunks() reads the same layout back without decoding the payloads. Lengths are
 * big-endian and count their own 8-byte header, in the file header as in each chunk.
 */
#include "platform/IcnsWriter.h"

#include <QBuffer>
#include <QColorSpace>
#include <QPainter>
#include <QtEndian>

namespace nuvaro::platform {
namespace {

constexpr int kHeader = 8;

void appendBigEndian(QByteArray& out, quint32 value)
{
    char bytes[4];
    qToBigEndian(value, bytes);
    out.append(bytes, 4);
}

// The square bitmap of one entry: sRGB, 8 bits per component with
// premultiplied alpha, the source smoothly scaled over all of it.
std::optional<QByteArray> pngOf(const QImage& source, int pixels, int scale)
{
    QImage square(pixels, pixels, QImage::Format_RGBA8888_Premultiplied);
    if (square.isNull())
        return std::nullopt;
    // A new QImage's pixels are uninitialised, so they are cleared before the painter blends in a
    // source that may have transparency.
    square.fill(Qt::transparent);
    square.setColorSpace(QColorSpace::SRgb);
    // PNG keeps whole dots per metre: 72 dpi is 2835, 144 dpi is 5669.
    const int dotsPerMetre = qRound(72.0 * scale / 0.0254);
    square.setDotsPerMeterX(dotsPerMetre);
    square.setDotsPerMeterY(dotsPerMetre);
    {
        // The inner scope ends the painter before the image is saved.
        QPainter painter(&square);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.drawImage(QRect(0, 0, pixels, pixels), source);
    }
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !square.save(&buffer, "PNG"))
        return std::nullopt;
    return png;
}

} // namespace

const QList<IcnsWriter::Entry>& IcnsWriter::entries()
{
    static const QList<Entry> list{
        {"icp4", 16, 1},   {"ic11", 32, 2},  {"icp5", 32, 1},  {"ic12", 64, 2},  {"ic07", 128, 1},
        {"ic13", 256, 2},  {"ic08", 256, 1}, {"ic14", 512, 2}, {"ic09", 512, 1}, {"ic10", 1024, 2},
    };
    return list;
}

std::optional<QByteArray> IcnsWriter::encode(const QImage& image)
{
    if (image.isNull())
        return std::nullopt;
    QByteArray body;
    for (const Entry& entry : entries()) {
        const auto png = pngOf(image, entry.pixels, entry.scale);
        if (!png)
            return std::nullopt;
        body.append(entry.type);
        // A PNG of 100 bytes is stated as 108.
        appendBigEndian(body, quint32(kHeader + png->size()));
        body.append(*png);
    }
    QByteArray file("icns");
    appendBigEndian(file, quint32(kHeader + body.size()));
    file.append(body);
    return file;
}

std::optional<QList<std::pair<QByteArray, QByteArray>>> IcnsWriter::chunks(const QByteArray& bytes)
{
    // The size test comes first because it guards the read at offset 4.
    if (bytes.size() < kHeader || !bytes.startsWith("icns")
        || qFromBigEndian<quint32>(bytes.constData() + 4) != quint32(bytes.size()))
        return std::nullopt;
    QList<std::pair<QByteArray, QByteArray>> list;
    qsizetype at = kHeader;
    while (at < bytes.size()) {
        if (bytes.size() - at < kHeader)
            return std::nullopt;
        const quint32 length = qFromBigEndian<quint32>(bytes.constData() + at + 4);
        // A length under 8 would make the unsigned payload size wrap around and, at 0, leave the
        // loop standing still; one above the remaining bytes claims data the file does not hold.
        if (length < quint32(kHeader) || length > quint32(bytes.size() - at))
            return std::nullopt;
        list.append({bytes.mid(at, 4), bytes.mid(at + kHeader, length - kHeader)});
        at += length;
    }
    return list;
}

} // namespace nuvaro::platform
