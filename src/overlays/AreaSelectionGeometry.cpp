/*
 * Computes the selection rectangles: where handles lie, and how a rectangle is fitted, moved,
 * resized or grown within its bounds. The functions keep no state; callers pass the rectangle and
 * bounds in and store the result. Those that change a selection clamp first and pass through
 * integral() last, so their results share one rounding. Coordinates are in view space with y
 * upwards, except on the top-left side of the two flips.
 */
#include "overlays/AreaSelectionGeometry.h"

#include "overlays/CameraBubblePrefs.h"

#include <algorithm>

namespace nuvaro::overlays {

namespace {

// Edges by name, in view space (y upwards): QRectF's top()/bottom() would
// read the wrong way round here.
qreal minX(const QRectF& r) { return r.x(); }
qreal maxX(const QRectF& r) { return r.x() + r.width(); }
qreal minY(const QRectF& r) { return r.y(); }
qreal maxY(const QRectF& r) { return r.y() + r.height(); }

// The position clamped so the rectangle lies inside `b` (its size kept).
QRectF clampedInto(const QRectF& r, const QRectF& b)
{
    // The upper bound is applied last: 100 wide at x 950 within 0 to 1000 moves to 900. A
    // rectangle larger than the bounds would stick out on the low side, which is why fitted()
    // shrinks it first.
    const qreal x = std::min(maxX(b) - r.width(), std::max(r.x(), minX(b)));
    const qreal y = std::min(maxY(b) - r.height(), std::max(r.y(), minY(b)));
    return {x, y, r.width(), r.height()};
}

} // namespace

QPointF AreaSelectionGeometry::handlePoint(const QRectF& r, Handle handle)
{
    const qreal midX = r.x() + r.width() / 2;
    const qreal midY = r.y() + r.height() / 2;
    switch (handle) {
    case Handle::bottomLeft:
        return {minX(r), minY(r)};
    case Handle::bottom:
        return {midX, minY(r)};
    case Handle::bottomRight:
        return {maxX(r), minY(r)};
    case Handle::right:
        return {maxX(r), midY};
    case Handle::topRight:
        return {maxX(r), maxY(r)};
    case Handle::top:
        return {midX, maxY(r)};
    case Handle::topLeft:
        return {minX(r), maxY(r)};
    case Handle::left:
        return {minX(r), midY};
    }
    return {};
}

QRectF AreaSelectionGeometry::integral(const QRectF& r)
{
    // The qualified name matters: plain integral() would find this member and call itself.
    // Normalising first turns a negative size into the same area with a positive one.
    return overlays::integral(r.normalized());
}

QRectF AreaSelectionGeometry::viewRect(const QRectF& topLeft, qreal height)
{
    // The corner that holds the origin changes from top to bottom, so the height is subtracted
    // too: y 20, height 50 in a view 1080 high gives 1010.
    return {topLeft.x(), height - topLeft.y() - topLeft.height(), topLeft.width(), topLeft.height()};
}

QRectF AreaSelectionGeometry::topLeftRect(const QRectF& view, qreal height)
{
    // The flip is its own inverse.
    return integral(viewRect(view, height));
}

std::optional<QRectF> AreaSelectionGeometry::fitted(const QRectF& r, const QRectF& bounds)
{
    const qreal width = std::min(r.width(), bounds.width());
    const qreal height = std::min(r.height(), bounds.height());
    // Also refuses NaN sizes, which compare false with everything.
    if (!(width >= minSide && height >= minSide))
        return std::nullopt;
    return integral(clampedInto(QRectF(r.x(), r.y(), width, height), bounds));
}

QRectF AreaSelectionGeometry::moved(const QRectF& r, qreal dx, qreal dy, const QRectF& bounds)
{
    // Only the position is clamped, so a move against an edge slides along it and does not squeeze
    // the selection.
    return integral(clampedInto(r.translated(dx, dy), bounds));
}

QRectF AreaSelectionGeometry::resized(const QRectF& r, Handle handle, qreal dx, qreal dy, const QRectF& b)
{
    // Each edge is computed from the original rectangle, and a corner handle changes two of them.
    // The edge opposite the dragged one stays put.
    qreal x0 = minX(r), x1 = maxX(r), y0 = minY(r), y1 = maxY(r);
    const auto touches = [handle](std::initializer_list<Handle> handles) {
        return std::find(handles.begin(), handles.end(), handle) != handles.end();
    };
    // First held within the bounds, then kept minSide from the left edge. Dragging far past the
    // left edge therefore stops at minSide wide and never turns the rectangle over.
    if (touches({Handle::bottomRight, Handle::right, Handle::topRight}))
        x1 = std::max(std::min(maxX(b), maxX(r) + dx), minX(r) + minSide);
    if (touches({Handle::bottomLeft, Handle::topLeft, Handle::left}))
        x0 = std::min(maxX(r) - minSide, std::max(minX(b), minX(r) + dx));
    if (touches({Handle::topRight, Handle::top, Handle::topLeft}))
        y1 = std::max(std::min(maxY(b), maxY(r) + dy), minY(r) + minSide);
    if (touches({Handle::bottomLeft, Handle::bottom, Handle::bottomRight}))
        y0 = std::min(maxY(r) - minSide, std::max(minY(b), minY(r) + dy));
    return integral(QRectF(x0, y0, x1 - x0, y1 - y0));
}

QRectF AreaSelectionGeometry::grownToMinimum(const QRectF& r, const QRectF& bounds)
{
    QRectF grown = r;
    if (grown.width() < minSide) {
        // Negative, so adjust() moves both edges outwards: a width 20 short of minSide gives -10,
        // 10 points on each side, and the centre stays.
        const qreal inset = (grown.width() - minSide) / 2;
        grown.adjust(inset, 0, -inset, 0);
    }
    if (grown.height() < minSide) {
        const qreal inset = (grown.height() - minSide) / 2;
        grown.adjust(0, inset, 0, -inset);
    }
    // Growing may have pushed an edge out of the bounds, so the rectangle is slid back in
    // afterwards.
    return integral(clampedInto(grown, bounds));
}

} // namespace nuvaro::overlays
