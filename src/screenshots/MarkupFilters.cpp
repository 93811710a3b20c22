#include "screenshots/MarkupFilters.h"

#include "platform/ImageBlur.h"

#include <QColorSpace>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace nuvaro::screenshots::markupfilters {

namespace {

// How many samples of a cell that starts at `start` fall on index i, for
// cells of `cell` samples over `length` samples: 1 inside, more on the last
// sample when the cell runs past the end (the edge goes on), 0 outside.
std::vector<int> cellWeights(int start, int cell, int length)
{
    const int end = std::min(start + cell, length);
    std::vector<int> weights(std::size_t(end - start), 1);
    weights.back() += start + cell - end;
    return weights;
}

} // namespace

QImage pixelate(const QImage& picture, double cellSize)
{
    if (picture.isNull())
        return {};
    QImage source = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = source.width();
    const int h = source.height();
    const int cell = std::max(1, int(std::lround(cellSize)));
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    out.setColorSpace(source.colorSpace());
    // Per column of one band of rows: the weighted channel sums.
    std::vector<std::uint64_t> columns(std::size_t(w) * 4);
    const double area = double(cell) * double(cell);
    for (int top = 0; top < h; top += cell) {
        std::fill(columns.begin(), columns.end(), 0);
        const std::vector<int> rowWeights = cellWeights(top, cell, h);
        for (std::size_t dy = 0; dy < rowWeights.size(); ++dy) {
            const auto* row = reinterpret_cast<const QRgb*>(source.constScanLine(top + int(dy)));
            const std::uint64_t weight = std::uint64_t(rowWeights[dy]);
            for (int x = 0; x < w; ++x) {
                const QRgb p = row[x];
                std::uint64_t* c = &columns[std::size_t(x) * 4];
                c[0] += weight * qAlpha(p);
                c[1] += weight * qRed(p);
                c[2] += weight * qGreen(p);
                c[3] += weight * qBlue(p);
            }
        }
        for (int left = 0; left < w; left += cell) {
            const std::vector<int> colWeights = cellWeights(left, cell, w);
            std::uint64_t sum[4] = {0, 0, 0, 0};
            for (std::size_t dx = 0; dx < colWeights.size(); ++dx) {
                const std::uint64_t* c = &columns[(std::size_t(left) + dx) * 4];
                for (int k = 0; k < 4; ++k)
                    sum[k] += std::uint64_t(colWeights[dx]) * c[k];
            }
            const auto channel = [&](int k) { return int(std::lround(double(sum[k]) / area)); };
            const QRgb value = qRgba(channel(1), channel(2), channel(3), channel(0));
            for (std::size_t dy = 0; dy < rowWeights.size(); ++dy) {
                auto* row = reinterpret_cast<QRgb*>(out.scanLine(top + int(dy)));
                std::fill(row + left, row + left + int(colWeights.size()), value);
            }
        }
    }
    return out;
}

QImage shadow(const QImage& shape, int radius, double opacity)
{
    if (shape.isNull())
        return {};
    const QImage alpha = platform::boxBlur(shape.convertToFormat(QImage::Format_Alpha8), radius);
    const int w = alpha.width();
    const int h = alpha.height();
    // Black with the alpha: premultiplied, that is the alpha alone. QPainter
    // draws this format much faster than Alpha8.
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    const int scale = int(std::lround(std::clamp(opacity, 0.0, 1.0) * 256));
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* line = alpha.constScanLine(y);
        auto* target = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x)
            target[x] = QRgb((line[x] * scale) >> 8) << 24;
    }
    return out;
}

} // namespace nuvaro::screenshots::markupfilters
