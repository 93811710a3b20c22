/*
 * Computes the camera bubble's place on a recorded frame and paints the camera picture there.
 * `composite` drives the rest: it turns the placement into pixel geometry, rejects geometry that
 * would show nothing, copies the screen frame into a pool buffer and lets `drawBubble` paint on
 * that copy. Geometry and crops count y upwards from the lower-left corner while image rows run
 * downwards, so `drawBubble` flips both the painter and the crop. No state is kept between calls,
 * and `hasBubble` has to approve a geometry before it is drawn.
 */
#include "recording/CameraCompositor.h"

#include "recording/FramePool.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace nuvaro::recording {

using platform::media::VideoFrame;

namespace {

// Halves away from zero.
double rounded(double v)
{
    return std::round(v);
}

bool finite(const QRectF& r)
{
    return std::isfinite(r.x()) && std::isfinite(r.y()) && std::isfinite(r.width()) && std::isfinite(r.height());
}

// A frame's pixels as an image, without copying. The alpha byte is ignored:
// the grabber leaves it undefined.
QImage imageOf(const VideoFrame& frame)
{
    // The image borrows the frame's buffer, so the frame has to outlive it.
    return QImage(frame.pixels(), frame.width(), frame.height(), frame.stride(), QImage::Format_RGB32);
}

// The mean of two BGRA pixels, per byte, rounded down, without unpacking.
inline std::uint32_t mean(std::uint32_t x, std::uint32_t y)
{
    // Shared bits plus half of the differing ones gives the mean without overflow. The mask clears
    // the lowest bit of every byte, which the shift would otherwise push into the neighbouring
    // channel. For bytes 5 and 8: 0 + (0x0C >> 1) = 6.
    return (x & y) + (((x ^ y) & 0xFEFEFEFEu) >> 1);
}

// `image` at half its width and height, each pixel the mean of four.
QImage halved(const QImage& image)
{
    // An odd last column or row is dropped, so 2 * x + 1 and 2 * y + 1 stay inside the image.
    const int w = image.width() / 2;
    const int h = image.height() / 2;
    QImage out(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        const auto* a = reinterpret_cast<const std::uint32_t*>(image.constScanLine(2 * y));
        const auto* b = reinterpret_cast<const std::uint32_t*>(image.constScanLine(2 * y + 1));
        auto* o = reinterpret_cast<std::uint32_t*>(out.scanLine(y));
        for (int x = 0; x < w; ++x)
            o[x] = mean(mean(a[2 * x], a[2 * x + 1]), mean(b[2 * x], b[2 * x + 1]));
    }
    return out;
}

// For a circle the rectangle only gives the centre and `radius` the size, so the ring's disc and
// the smaller picture disc share one centre. For a rounded rectangle a negative radius, from a
// ring wider than the corner, becomes 0: square corners.
QPainterPath shapePath(const QRectF& rect, double radius, bool circle)
{
    QPainterPath path;
    if (circle) {
        const QPointF centre(rect.x() + rect.width() * 0.5, rect.y() + rect.width() * 0.5);
        path.addEllipse(centre, radius, radius);
    } else {
        const double r = std::max(radius, 0.0);
        path.addRoundedRect(rect, r, r);
    }
    return path;
}

} // namespace

CompositeGeometry CameraCompositor::compositeGeometry(const std::optional<CameraPlacement>& placement,
                                                      double frameWidth, double frameHeight)
{
    const double W = frameWidth;
    const double H = frameHeight;
    if (!placement) {
        // On 1920 x 1080 the margin is 32 (from 32.4) and the size 238 (from 237.6), so the
        // circle's rectangle starts at x = 1920 - 238 - 32 = 1650, y = 32.
        const double m = std::min(W, H);
        const double margin = rounded(m * 0.03);
        const double size = rounded(m * 0.22);
        return {QRectF(W - size - margin, margin, size, size), size * 0.5, 0, true};
    }
    const CameraPlacement& p = *placement;
    // A NaN width passes through std::max unchanged, because NaN < 4 is false; `hasBubble` rejects
    // it later.
    const double w = std::max(rounded(p.rect.width() * W), 4.0);
    const double x = rounded(p.rect.x() * W);
    const double y = rounded(p.rect.y() * H);
    double ring = rounded(p.ring * w);
    if (ring < 0)
        ring = 0;
    // The circle takes its height from the width and ignores the placement's height and corner, so
    // it stays round whatever the window's proportions.
    if (p.shape == common::CameraBubbleShape::Circle)
        return {QRectF(x, y, w, w), w * 0.5, ring, true};
    // The radius is capped at half the shorter side, where the corners already meet.
    const double h = std::max(rounded(p.rect.height() * H), 4.0);
    const double radius = std::min(0.5 * std::min(w, h), rounded(p.corner * w));
    return {QRectF(x, y, w, h), radius, ring, false};
}

QRectF CameraCompositor::aspectFillCrop(QSizeF source, QSizeF target)
{
    const QRectF whole(0, 0, source.width(), source.height());
    // Written as negated comparisons so that NaN sides also end here, before the divisions.
    if (!(source.width() > 0) || !(source.height() > 0) || !(target.width() > 0) || !(target.height() > 0))
        return whole;
    const double a = target.width() / target.height();
    // A source wider than the target loses its sides, else its top and bottom. 1920 x 1080 into a
    // square: a = 1, width 1080, x = (1920 - 1080) / 2 = 420.
    if (source.width() / source.height() > a) {
        const double width = source.height() * a;
        return {(source.width() - width) * 0.5, 0, width, source.height()};
    }
    const double height = source.width() / a;
    return {0, (source.height() - height) * 0.5, source.width(), height};
}

bool CameraCompositor::hasBubble(const CompositeGeometry& g)
{
    if (!finite(g.rect) || !std::isfinite(g.radius) || !std::isfinite(g.ring))
        return false;
    // A circle passes even when the ring fills it; `drawBubble` then paints just the white disc.
    if (g.circle)
        return true;
    const QRectF inner = g.rect.adjusted(g.ring, g.ring, -g.ring, -g.ring);
    return inner.width() > 1 && inner.height() > 1;
}

void CameraCompositor::drawBubble(QPainter& painter, const QImage& camera, const CompositeGeometry& g, int frameHeight)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The geometry's origin is the frame's lower-left corner, y upwards.
    painter.setTransform(QTransform(1, 0, 0, -1, 0, frameHeight));

    const QRectF& rect = g.rect;
    const double W = rect.width();
    const double H = rect.height();
    // Fills the whole shape, not a band: the opaque picture drawn next covers the middle and
    // leaves the ring showing.
    if (g.ring > 0)
        painter.fillPath(shapePath(rect, g.radius, g.circle), QColor::fromRgbF(1, 1, 1, 0.9));

    QPainterPath mask;
    if (g.circle) {
        if (W * 0.5 - g.ring > 0)
            mask = shapePath(rect, W * 0.5 - g.ring, true);
    } else {
        mask = shapePath(rect.adjusted(g.ring, g.ring, -g.ring, -g.ring), g.radius - g.ring, false);
    }
    if (!mask.isEmpty()) {
        // Set before the translate and scale below, so the mask is read in the geometry's
        // coordinates and not in the picture's.
        painter.setClipPath(mask);
        // The crop is measured from the image's lower-left corner like the
        // geometry; the image's rows run downwards.
        const QRectF c = aspectFillCrop(QSizeF(camera.size()), QSizeF(W, H));
        // toAlignedRect widens to whole pixels, which can reach past the image; the intersection
        // keeps the pointer arithmetic below inside the camera's buffer.
        const QRect rows =
            QRectF(c.x(), camera.height() - c.y() - c.height(), c.width(), c.height()).toAlignedRect() & camera.rect();
        if (!rows.isEmpty()) {
            // A view into the camera's pixels, 4 bytes each, without a copy; the first halving
            // replaces it with an image of its own. A 1080 x 1080 crop for a 238 pixel circle goes
            // to 540, then 270, and stops because 270 < 476.
            QImage picture(camera.constBits() + std::ptrdiff_t(rows.y()) * camera.bytesPerLine() + rows.x() * 4,
                           rows.width(), rows.height(), camera.bytesPerLine(), camera.format());
            // Box-filtered halvings do most of a large reduction cheaply; the
            // bilinear draw then scales by less than two, where it loses
            // nothing.
            while (picture.width() >= 2 * W && picture.height() >= 2 * H)
                picture = halved(picture);
            // The picture's top-left corner goes to the rectangle's top-right
            // corner: mirrored left to right, upright.
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.translate(rect.x() + W, rect.y() + H);
            painter.scale(-W / picture.width(), -H / picture.height());
            painter.drawImage(QPointF(0, 0), picture);
        }
    }
    painter.restore();
}

std::optional<VideoFrame> CameraCompositor::composite(const VideoFrame& camera, const VideoFrame& onto,
                                                      const std::optional<CameraPlacement>& placement,
                                                      FramePool* pool)
{
    if (!pool || !camera.isValid() || !onto.isValid())
        return std::nullopt;
    const double W = onto.width();
    const double H = onto.height();
    const CompositeGeometry g = compositeGeometry(placement, W, H);
    // A bubble off the frame, or absurdly larger than it, draws nothing.
    if (!hasBubble(g) || !g.rect.intersects(QRectF(0, 0, W, H)) || g.rect.width() > 16 * W
        || g.rect.height() > 16 * H)
        return std::nullopt;
    // Taken after the geometry tests, so that a bubble that draws nothing uses up no buffer.
    std::optional<FramePool::Lease> lease = pool->take(onto.width(), onto.height(), onto.time());
    if (!lease)
        return std::nullopt;
    const int stride = onto.width() * 4;
    // The pool buffer's rows are packed at 4 bytes a pixel. A source with the same stride is
    // copied in one go; one with padded rows goes row by row.
    if (onto.stride() == stride) {
        std::memcpy(lease->pixels, onto.pixels(), std::size_t(stride) * onto.height());
    } else {
        for (int y = 0; y < onto.height(); ++y)
            std::memcpy(lease->pixels + std::ptrdiff_t(y) * stride, onto.row(y), std::size_t(stride));
    }
    QImage target(lease->pixels, onto.width(), onto.height(), stride, QImage::Format_RGB32);
    QPainter painter(&target);
    drawBubble(painter, imageOf(camera), g, onto.height());
    // The painter has to be done with the pixels before the frame that holds them is handed out.
    painter.end();
    return std::move(lease->frame);
}

} // namespace nuvaro::recording
