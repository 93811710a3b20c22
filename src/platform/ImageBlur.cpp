/*
 * Blurs pictures with repeated running-sum box passes. boxBlur() works in place on its own copy,
 * sending the rows and then the columns through boxPass(), one byte channel at a time.
 * backdropBlur() wraps it: shrink, pad the border, blur, crop and enlarge again, so the blur has
 * fewer pixels to visit as the downscale factor grows.
 */
#include "platform/ImageBlur.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace nuvaro::platform {

namespace {

// One box pass of radius r over `n` values spaced `stride` apart, zero
// outside. `scratch` holds a copy of the line.
void boxPass(std::uint8_t* line, int n, std::ptrdiff_t stride, int r, std::vector<std::uint8_t>& scratch)
{
    scratch.resize(std::size_t(n));
    for (int i = 0; i < n; ++i)
        scratch[std::size_t(i)] = line[std::ptrdiff_t(i) * stride];
    const int window = 2 * r + 1;
    int sum = 0;
    for (int i = 0; i < std::min(r, n); ++i)
        sum += scratch[std::size_t(i)];
    for (int i = 0; i < n; ++i) {
        const int in = i + r;
        const int out = i - r - 1;
        if (in < n)
            sum += scratch[std::size_t(in)];
        if (out >= 0)
            sum -= scratch[std::size_t(out)];
        // Adding half the window rounds to nearest; the sum is at most 255 times the window, so
        // the result fits a byte.
        line[std::ptrdiff_t(i) * stride] = std::uint8_t((sum + window / 2) / window);
    }
}

} // namespace

QImage boxBlur(const QImage& picture, int radius)
{
    if (picture.isNull())
        return {};
    QImage image;
    if (picture.format() == QImage::Format_Alpha8 || picture.format() == QImage::Format_RGB32
        || picture.format() == QImage::Format_ARGB32_Premultiplied)
        image = picture.copy();
    else
        image = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (radius <= 0)
        return image;
    const int w = image.width();
    const int h = image.height();
    const int channels = image.format() == QImage::Format_Alpha8 ? 1 : 4;
    const std::ptrdiff_t stride = image.bytesPerLine();
    std::uint8_t* bits = image.bits();
    std::vector<std::uint8_t> scratch;
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y) {
            for (int c = 0; c < channels; ++c)
                boxPass(bits + y * stride + c, w, channels, radius, scratch);
        }
    }
    for (int pass = 0; pass < 3; ++pass) {
        // Stepping by whole scan lines stays within one channel, so no channel loop is needed; w *
        // channels leaves out a row's alignment padding.
        for (int x = 0; x < w * channels; ++x)
            boxPass(bits + x, h, stride, radius, scratch);
    }
    return image;
}

QImage backdropBlur(const QImage& picture, int downscale, int radius)
{
    if (picture.isNull())
        return {};
    const int factor = std::max(downscale, 1);
    QImage small = picture.convertToFormat(QImage::Format_RGB32)
                       .scaled(std::max(1, picture.width() / factor), std::max(1, picture.height() / factor),
                               Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Edge pixels repeated around the picture, so that the zero outside the
    // blur does not darken its border; cut off again after.
    const int pad = std::max(radius, 0) * 3;
    // Each of the three passes reaches radius pixels further, so a radius of 4 needs 12 on every
    // side.
    QImage padded(small.width() + 2 * pad, small.height() + 2 * pad, QImage::Format_RGB32);
    for (int y = 0; y < padded.height(); ++y) {
        const auto* source = reinterpret_cast<const QRgb*>(small.constScanLine(std::clamp(y - pad, 0, small.height() - 1)));
        auto* target = reinterpret_cast<QRgb*>(padded.scanLine(y));
        for (int x = 0; x < padded.width(); ++x)
            target[x] = source[std::clamp(x - pad, 0, small.width() - 1)];
    }
    const QImage blurred = boxBlur(padded, radius).copy(pad, pad, small.width(), small.height());
    QImage out = blurred.scaled(picture.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // The padded image was created with a pixel ratio of 1, so the picture's own is put back.
    out.setDevicePixelRatio(picture.devicePixelRatio());
    return out;
}

} // namespace nuvaro::platform
