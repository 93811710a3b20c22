/*
 * Computes and paints a storage bar from an optional quota. layout() holds the geometry and tint
 * rules without touching a painter, and paint() draws its result. The widget and the off-screen
 * image both go through paint(), so they look alike for the same width and palette.
 */
#include "status/StorageBarView.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace nuvaro::status {
namespace {

constexpr qreal kInset = 16;
constexpr qreal kBarHeight = 5;
constexpr qreal kBottom = 4;
// Half the bar's height, which makes the ends of the bar round.
constexpr qreal kRadius = 2.5;

// The system's red and orange.
const QColor kRed = QColor::fromRgb(255, 59, 48);
const QColor kOrange = QColor::fromRgb(255, 149, 0);

} // namespace

StorageBarView::Layout StorageBarView::layout(const std::optional<StorageStatus::Quota>& quota, qreal width)
{
    Layout result;
    // A width under 32 leaves a track of zero width instead of a negative one.
    const qreal w = std::max<qreal>(width - 2 * kInset, 0);
    // 11 - 4 - 5 puts the top of the bar at 2.
    const qreal top = kHeight - kBottom - kBarHeight;
    result.track = QRectF(kInset, top, w, kBarHeight);
    if (!quota)
        return result;
    const qint64 used = quota->used;
    const qint64 total = quota->total;
    // Red is decided on the exact integers before any rounding to double. 45 of 50 is 0.9 and
    // already orange. A total below 1 keeps the accent.
    if (total >= 1 && used >= total)
        result.tint = Layout::Tint::Red;
    else if (total >= 1 && double(used) / double(total) >= 0.9)
        result.tint = Layout::Tint::Orange;
    // Testing the total first avoids a division by zero. At width 240 the track is 208, so half
    // used fills 104, while one byte of a large quota is raised to 5 below.
    qreal fill = total >= 1 ? w * std::clamp(double(used) / double(total), 0.0, 1.0) : 0;
    if (used >= 1 || quota->isFull())
        fill = std::max(fill, kBarHeight);
    if (fill > 0)
        result.fill = QRectF(kInset, top, fill, kBarHeight);
    return result;
}

void StorageBarView::paint(QPainter& painter, const std::optional<StorageStatus::Quota>& quota,
                           const QPalette& palette, qreal width)
{
    const Layout parts = layout(quota, width);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The faintest label tone: the text colour at a tenth.
    QColor track = palette.color(QPalette::WindowText);
    track.setAlphaF(0.1f);
    painter.setBrush(track);
    painter.drawRoundedRect(parts.track, kRadius, kRadius);
    if (parts.fill.isEmpty())
        return;
    switch (parts.tint) {
    case Layout::Tint::Red:
        painter.setBrush(kRed);
        break;
    case Layout::Tint::Orange:
        painter.setBrush(kOrange);
        break;
    case Layout::Tint::Accent:
        painter.setBrush(palette.color(QPalette::Highlight));
        break;
    }
    painter.drawRoundedRect(parts.fill, kRadius, kRadius);
}

QImage StorageBarView::image(const std::optional<StorageStatus::Quota>& quota, const QPalette& palette, int width,
                             qreal devicePixelRatio)
{
    // The pixel size is scaled here, and the ratio is set before the painter opens so that paint()
    // can work in logical units: 240 × 11 at 2.0 is 480 × 22 pixels.
    QImage image(QSize(width, kHeight) * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    // A new QImage holds uninitialised pixels, which would show around the bar.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paint(painter, quota, palette, width);
    return image;
}

StorageBarView::StorageBarView(const std::optional<StorageStatus::Quota>& quota, QWidget* parent)
    : QWidget(parent), quota_(quota)
{
    resize(kWidth, kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void StorageBarView::setQuota(const std::optional<StorageStatus::Quota>& quota)
{
    if (quota == quota_)
        return;
    quota_ = quota;
    update();
}

void StorageBarView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, quota_, palette(), width());
}

} // namespace nuvaro::status
