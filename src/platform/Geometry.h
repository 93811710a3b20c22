#pragma once

#include <QPointF>
#include <QRectF>

namespace nuvaro::platform {

// The two coordinate spaces of the desktop, in points (Qt's
// device-independent pixels):
// - bottom-left space: origin at the bottom-left corner of the primary
//   screen, y growing upwards. The design's frames and formulas are written in
//   it, and it is what our models keep;
// - top-left space: Qt's global coordinates (the X root window's), origin at
//   the top-left of the virtual desktop, y growing downwards. Windows are
//   placed in it.
// Only the primary screen's rectangle (in top-left space) ties the two
// together. Convert at the window edge, nowhere else.
class Geometry {
public:
    // `primaryScreen` is the primary screen's geometry in top-left space; an
    // empty one (no screen) makes the primary screen's height count as 0.
    explicit Geometry(const QRectF& primaryScreen = {}) : m_primary(primaryScreen) {}

    const QRectF& primaryScreen() const { return m_primary; }

    QPointF toTopLeft(const QPointF& bottomLeft) const
    {
        return {bottomLeft.x() + m_primary.x(), baseline() - bottomLeft.y()};
    }
    QPointF toBottomLeft(const QPointF& topLeft) const
    {
        return {topLeft.x() - m_primary.x(), baseline() - topLeft.y()};
    }

    // A rectangle keeps its size; its bottom edge in one space is its top
    // edge in the other.
    QRectF toTopLeft(const QRectF& bottomLeft) const
    {
        return {bottomLeft.x() + m_primary.x(), baseline() - bottomLeft.y() - bottomLeft.height(), bottomLeft.width(),
                bottomLeft.height()};
    }
    QRectF toBottomLeft(const QRectF& topLeft) const
    {
        return {topLeft.x() - m_primary.x(), baseline() - topLeft.y() - topLeft.height(), topLeft.width(),
                topLeft.height()};
    }

private:
    // The primary screen's bottom edge in top-left space: y = 0 in bottom-left space.
    double baseline() const { return m_primary.isEmpty() ? m_primary.y() : m_primary.y() + m_primary.height(); }

    QRectF m_primary;
};

} // namespace nuvaro::platform
