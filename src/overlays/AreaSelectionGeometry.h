#pragma once

#include <QPointF>
#include <QRectF>

#include <array>
#include <optional>

namespace nuvaro::overlays {

// The rectangle arithmetic of the recording-area selector, free of any
// window. Rectangles are in one monitor's view space unless a function says
// otherwise: points, origin at the monitor's bottom-left corner, y growing
// upwards, so a QRectF's y() is its bottom edge and y() + height() its top.
// Every result except viewRect() is rounded outwards to whole points
// (integral()).
class AreaSelectionGeometry {
public:
    AreaSelectionGeometry() = delete;

    // The smallest width and height a finished selection may have.
    static constexpr qreal minSide = 64;

    // The eight resize handles, in the order of hit testing and drawing.
    enum class Handle { bottomLeft, bottom, bottomRight, right, topRight, top, topLeft, left };
    static constexpr std::array<Handle, 8> allHandles = {Handle::bottomLeft, Handle::bottom,  Handle::bottomRight,
                                                         Handle::right,      Handle::topRight, Handle::top,
                                                         Handle::topLeft,    Handle::left};
    // Where a handle sits on `r`: its corner or the middle of its edge.
    static QPointF handlePoint(const QRectF& r, Handle handle);

    // A rectangle in the monitor's top-left space (origin at its top-left
    // corner, y downwards) on a monitor `height` high, in view space; not
    // rounded.
    static QRectF viewRect(const QRectF& topLeft, qreal height);
    // The reverse flip, rounded outwards to whole points.
    static QRectF topLeftRect(const QRectF& view, qreal height);

    // A stored rectangle made to fit `bounds`: cut to the bounds' size and
    // shifted inside them; none when the cut leaves it under minSide in
    // either dimension.
    static std::optional<QRectF> fitted(const QRectF& r, const QRectF& bounds);
    // `r` moved by (dx, dy), stopping at the bounds' edges with its size
    // unchanged.
    static QRectF moved(const QRectF& r, qreal dx, qreal dy, const QRectF& bounds);
    // `r` with the edges `handle` touches dragged by (dx, dy), the opposite
    // edges fixed: stops at the bounds' edges, and never below minSide
    // (which wins over the bounds).
    static QRectF resized(const QRectF& r, Handle handle, qreal dx, qreal dy, const QRectF& bounds);
    // `r` grown about its centre to at least minSide in each dimension,
    // then shifted inside the bounds.
    static QRectF grownToMinimum(const QRectF& r, const QRectF& bounds);

    // Rounded outwards: the smallest rectangle of whole points holding `r`.
    static QRectF integral(const QRectF& r);
};

} // namespace nuvaro::overlays
