/*
 * Computes the thumbnail's size from the picture's shape, then its resting and off-screen frames
 * from that size and the visible frame.
 */
#include "screenshots/ThumbnailLayout.h"

#include <algorithm>
#include <cmath>

namespace nuvaro::screenshots::thumbnailLayout {

namespace {
constexpr double kMaxWidth = 200;
constexpr double kMaxHeight = 130;
constexpr double kMinWidth = 48;
constexpr double kMinHeight = 36;
constexpr double kMinRatio = 0.05;
constexpr double kInset = 20;
constexpr double kSlide = 40;
} // namespace

QSizeF size(const QSizeF& picture)
{
    double ratio = picture.width() / std::max(picture.height(), 1.0);
    if (!(ratio >= kMinRatio)) // also a NaN
        ratio = kMinRatio;
    double width = 0;
    double height = 0;
    // Wider than the box: 1600 × 800 has ratio 2, above 200 / 130, so it becomes 200 × 100.
    // Otherwise the height is the limit.
    if (ratio > kMaxWidth / kMaxHeight) {
        width = kMaxWidth;
        height = kMaxWidth / ratio;
    } else {
        width = kMaxHeight * ratio;
        height = kMaxHeight;
    }
    // std::round rounds halves away from zero.
    return {std::max(std::round(width), kMinWidth), std::max(std::round(height), kMinHeight)};
}

QRectF offscreen(const QRectF& frame)
{
    return frame.translated(frame.width() + kSlide, 0);
}

Frames frames(const QRectF& visibleFrame, const QSizeF& size)
{
    // y grows upwards, so adding the inset lifts the frame off the bottom. With a 1920-wide frame
    // at x 0 and width 200, x is 1700.
    const QRectF final(visibleFrame.x() + visibleFrame.width() - size.width() - kInset, visibleFrame.y() + kInset,
                       size.width(), size.height());
    return {final, offscreen(final)};
}

} // namespace nuvaro::screenshots::thumbnailLayout
