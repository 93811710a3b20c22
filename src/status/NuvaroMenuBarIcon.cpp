/*
 * Cuts the light glyph out of the coloured application icon and repaints it in a single ink.
 * templateImage() renders the icon once and hands it to imageFor(), which tries derive() first and
 * a symbol second. derive() builds a grey mask of the light pixels and notes their extent,
 * thickens the mask with dilate(), crops it, fills it with ink and scales the result.
 */
#include "status/NuvaroMenuBarIcon.h"

#include "status/Symbols.h"

#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPalette>

#include <algorithm>
#include <cmath>

namespace nuvaro::status::NuvaroMenuBarIcon {
namespace {

constexpr double kLow = 0.7;
constexpr double kHigh = 0.88;
// Compared with last index minus first: columns 100 to 229 give 129 and pass, columns 100 to 228
// give 128 and are refused.
constexpr int kMinSpan = 129;
constexpr int kRadius = 4;
constexpr int kMargin = 6;

QColor inkColor()
{
    // Without a QGuiApplication there is no palette to ask, so the ink is black; screenRatio()
    // falls back to 1.0 for the same reason.
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::palette().color(QPalette::WindowText)
                                                                       : QColor(Qt::black);
}

qreal screenRatio()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? qGuiApp->devicePixelRatio() : 1.0;
}

} // namespace

// The maximum over a square equals the maximum along rows followed by the maximum along columns.
// For radius 4 that is 9 + 9 reads a pixel instead of 81. `mask` must hold side × side values.
std::vector<std::uint8_t> dilate(const std::vector<std::uint8_t>& mask, int side, int radius)
{
    std::vector<std::uint8_t> rows(mask.size(), 0);
    for (int r = 0; r < side; ++r) {
        const std::uint8_t* in = mask.data() + size_t(r) * side;
        std::uint8_t* out = rows.data() + size_t(r) * side;
        for (int c = 0; c < side; ++c) {
            std::uint8_t best = 0;
            for (int k = std::max(c - radius, 0); k <= std::min(c + radius, side - 1); ++k)
                best = std::max(best, in[k]);
            out[c] = best;
        }
    }
    std::vector<std::uint8_t> result(mask.size(), 0);
    for (int c = 0; c < side; ++c) {
        for (int r = 0; r < side; ++r) {
            std::uint8_t best = 0;
            for (int k = std::max(r - radius, 0); k <= std::min(r + radius, side - 1); ++k)
                best = std::max(best, rows[size_t(k) * side + c]);
            result[size_t(r) * side + c] = best;
        }
    }
    return result;
}

std::optional<QImage> derive(const QImage& source, const QColor& color, qreal height, qreal devicePixelRatio)
{
    if (source.isNull() || height <= 0)
        return std::nullopt;
    // This format fixes the byte order in memory as red, green, blue, alpha, which the px[0] to
    // px[3] accesses below rely on.
    QImage canvas(kSide, kSide, QImage::Format_RGBA8888_Premultiplied);
    if (canvas.isNull())
        return std::nullopt;
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(0, 0, kSide, kSide), source);
    }

    // The glyph: light, nearly opaque pixels.
    std::vector<std::uint8_t> mask(size_t(kSide) * kSide, 0);
    int minRow = kSide, maxRow = -1, minColumn = kSide, maxColumn = -1;
    for (int r = 0; r < kSide; ++r) {
        const uchar* line = canvas.constScanLine(r);
        for (int c = 0; c < kSide; ++c) {
            const uchar* px = line + 4 * c;
            const double alpha = px[3] / 255.0;
            // This also keeps the divisions by alpha away from zero.
            if (alpha <= 0.5)
                continue;
            // Dividing by alpha undoes the premultiplication. A darkest byte of 153 (0.6) with
            // alpha 204 (0.8) gives m = 0.75, so t is about 0.28 and the mask value 70. Taking the
            // darkest channel keeps saturated colours out, however bright their other channels
            // are.
            const double m = std::min({px[0] / 255.0 / alpha, px[1] / 255.0 / alpha, px[2] / 255.0 / alpha});
            const double t = std::clamp((m - kLow) / (kHigh - kLow), 0.0, 1.0);
            mask[size_t(r) * kSide + c] = std::uint8_t(255 * t);
            // Fainter pixels stay in the mask as soft edges but do not widen the extent.
            if (t > 0.5) {
                minRow = std::min(minRow, r);
                maxRow = std::max(maxRow, r);
                minColumn = std::min(minColumn, c);
                maxColumn = std::max(maxColumn, c);
            }
        }
    }
    // With no glyph pixel at all the maxima are still -1, so the first comparison already refuses.
    if (maxColumn <= minColumn || maxRow <= minRow || maxColumn - minColumn < kMinSpan ||
        maxRow - minRow < kMinSpan)
        return std::nullopt;

    const std::vector<std::uint8_t> glyph = dilate(mask, kSide, kRadius);
    // The margin is larger than the dilation radius, so the thickened edge of the measured extent
    // is not cut off. x1 and y1 are exclusive, hence the + 1.
    const int x0 = std::max(minColumn - kMargin, 0);
    const int x1 = std::min(maxColumn + kMargin + 1, kSide);
    const int y0 = std::max(minRow - kMargin, 0);
    const int y1 = std::min(maxRow + kMargin + 1, kSide);
    const int width = x1 - x0;
    const int cropHeight = y1 - y0;

    // The ink with the glyph as its alpha, rows y0..y1 as they are.
    QImage cropped(width, cropHeight, QImage::Format_RGBA8888_Premultiplied);
    if (cropped.isNull())
        return std::nullopt;
    const QColor ink = color.toRgb();
    for (int r = 0; r < cropHeight; ++r) {
        uchar* line = cropped.scanLine(r);
        for (int c = 0; c < width; ++c) {
            // The colour channels are multiplied by this same alpha, as the premultiplied format
            // demands; no channel can then exceed it.
            const int a = glyph[size_t(r + y0) * kSide + (c + x0)] * ink.alpha() / 255;
            uchar* px = line + 4 * c;
            px[0] = uchar(ink.red() * a / 255);
            px[1] = uchar(ink.green() * a / 255);
            px[2] = uchar(ink.blue() * a / 255);
            px[3] = uchar(a);
        }
    }

    const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    // A crop of 300 × 240 at height 18 is 22.5 wide, rounded to 23 logical pixels; at ratio 2 the
    // image has 46 × 36 pixels.
    const long logicalWidth = std::lround(double(width) * height / cropHeight);
    const QSize pixels(std::max<int>(1, int(std::lround(logicalWidth * ratio))),
                       std::max<int>(1, int(std::lround(height * ratio))));
    QImage result = cropped.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    result.setDevicePixelRatio(ratio);
    result.setText(QStringLiteral("Description"), QStringLiteral("Nuvaro Desktop"));
    return result;
}

QImage imageFor(const QImage& appIcon, const QColor& ink, qreal devicePixelRatio)
{
    if (auto derived = derive(appIcon, ink, kHeight, devicePixelRatio))
        return *derived;
    QImage fallback = symbolPixmap(QStringLiteral("record.circle"), int(kHeight), ink, devicePixelRatio).toImage();
    if (!fallback.isNull())
        fallback.setText(QStringLiteral("Description"), QStringLiteral("Nuvaro Desktop"));
    return fallback;
}

QImage templateImage()
{
    // Initialised on the first call only, so a later change of palette or screen ratio does not
    // alter the picture.
    static const QImage cached = [] {
        const QImage appIcon = QIcon(QStringLiteral(":/status/app-icon.svg")).pixmap(QSize(kSide, kSide)).toImage();
        return imageFor(appIcon, inkColor(), screenRatio());
    }();
    return cached;
}

} // namespace nuvaro::status::NuvaroMenuBarIcon
