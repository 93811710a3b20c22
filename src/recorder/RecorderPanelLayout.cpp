/*
 * Computes window frames from sizes and a monitor's visible frame, without touching a window or
 * keeping state. The frames are bottom-left points held in QRectF, so top() is the lower edge,
 * bottom() the upper one, and a larger y is higher on screen. The stack from defaultFrames()
 * supplies the fallback for clusterFrame(), while notesFrame() and previewFrame() place their
 * windows beside a cluster already laid out.
 */
#include "recorder/RecorderPanelLayout.h"

#include "overlays/CameraBubblePrefs.h"

#include <algorithm>
#include <cmath>

namespace nuvaro::recorder {

qreal RecorderPanelLayout::roundPoint(qreal value) { return std::round(value); }

QRectF RecorderPanelLayout::integral(const QRectF& rect)
{
    const QRectF r = rect.normalized();
    // An empty rectangle stays empty: at (3.5, 3.5) the rounding below would otherwise grow it to
    // one point each way.
    if (r.isNull())
        return {std::floor(r.x()), std::floor(r.y()), 0, 0};
    // Low edges round down and high edges up: x 10.2 with width 5.5 becomes 10 to 16, width 6.
    const qreal left = std::floor(r.left());
    const qreal bottom = std::floor(r.top());
    return {left, bottom, std::ceil(r.right()) - left, std::ceil(r.bottom()) - bottom};
}

QRectF RecorderPanelLayout::tilesFrame(const QSizeF& size, const QRectF& visible)
{
    const qreal x = roundPoint(visible.center().x() - size.width() / 2);
    const qreal y = roundPoint(visible.center().y() - size.height() / 2 + 0.06 * visible.height());
    return {x, y, size.width(), size.height()};
}

std::map<QString, QRectF> RecorderPanelLayout::defaultFrames(const std::vector<Cluster>& clusters,
                                                             const QRectF& visible)
{
    std::map<QString, QRectF> frames;
    // Also keeps the unsigned size() - 1 below from wrapping around.
    if (clusters.empty())
        return frames;
    qreal total = gap * qreal(clusters.size() - 1);
    for (const Cluster& cluster : clusters)
        total += cluster.size.height();
    // Everything above the Start cluster, and half of it: the Start
    // cluster's centre lands on the visible centre.
    qreal above = 0;
    qreal half = 0;
    // Without a "start" cluster the loop counts the whole stack plus one gap, which leaves the
    // stack's bottom 12 points above the centre.
    for (const Cluster& cluster : clusters) {
        if (cluster.id == QStringLiteral("start")) {
            half = cluster.size.height() / 2;
            break;
        }
        above += cluster.size.height() + gap;
    }
    // With heights 100, 80 (start) and 100 on a visible frame from 0 to 1000, above is 112 and
    // half 40, so top is 652 and the start cluster spans 460 to 540. The outer max makes the
    // bottom margin win when the stack is too tall.
    const qreal top = std::max(std::min(visible.bottom() - edge, visible.center().y() + above + half),
                               visible.top() + edge + total);
    qreal cursor = top;
    for (const Cluster& cluster : clusters) {
        const qreal x = roundPoint(visible.center().x() - cluster.size.width() / 2);
        // Only the frame is rounded, not the cursor, so rounding errors do not add up down the
        // stack.
        const qreal y = roundPoint(cursor - cluster.size.height());
        frames[cluster.id] = QRectF(x, y, cluster.size.width(), cluster.size.height());
        cursor -= cluster.size.height() + gap;
    }
    return frames;
}

QRectF RecorderPanelLayout::clusterFrame(const QSizeF& size, const std::optional<QRectF>& defaultFrame,
                                         const std::optional<QPointF>& savedTopLeft, const QRectF& visible)
{
    QRectF rect = defaultFrame.value_or(QRectF(QPointF(0, 0), size));
    // The saved y is the upper edge, so a cluster that changed height keeps its top corner: 700
    // with height 120 gives y 580.
    if (savedTopLeft)
        rect = QRectF(savedTopLeft->x(), savedTopLeft->y() - size.height(), size.width(), size.height());
    return integral(overlays::CameraBubblePrefs::clamp(rect, visible));
}

QRectF RecorderPanelLayout::notesFrame(const QSizeF& size, const std::optional<QRectF>& anchor, const QRectF& visible)
{
    const QRectF a = anchor.value_or(QRectF(visible.center(), QSizeF(0, 0)));
    qreal x = a.right() + gap;
    if (x + size.width() > visible.right() - edge)
        x = a.left() - gap - size.width();
    // Bottom-left space: QRectF's bottom() is the top edge.
    const qreal y = a.bottom() - size.height();
    return integral(overlays::CameraBubblePrefs::clamp(QRectF(x, y, size.width(), size.height()), visible));
}

std::optional<QRectF> RecorderPanelLayout::previewFrame(const QRectF& preview, const QRectF& start,
                                                        const QRectF& bounds, qreal minWidth)
{
    if (!preview.intersects(start))
        return std::nullopt;
    const qreal left = (start.left() - gap) - bounds.left();
    const qreal right = bounds.right() - (start.right() + gap);
    const qreal space = std::max(left, right);
    if (space < minWidth)
        return std::nullopt;
    // The preview may shrink to fit but is never widened; its y and height stay as they are.
    const qreal width = std::min(space, preview.width());
    const qreal x = left >= right ? start.left() - gap - width : start.right() + gap;
    return QRectF(x, preview.y(), width, preview.height());
}

QRectF RecorderPanelLayout::areaRect(const QRectF& display, const QRectF& rect)
{
    // Bottom-left space: the display's bottom() is its top edge.
    return {display.left() + rect.left(), display.bottom() - rect.bottom(), rect.width(), rect.height()};
}

QPointF RecorderPanelLayout::condenseTarget(const QRectF& visible)
{
    return {visible.center().x(), visible.top() + controlBarLift};
}

} // namespace nuvaro::recorder
