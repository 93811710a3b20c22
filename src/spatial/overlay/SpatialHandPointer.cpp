/*
 * Turns the tracker's normalised position into a smoothed screen point and watches the pinch flag
 * for a double pinch. The tap recogniser is fed the filtered point, so jitter counts less against
 * its distance limit. Losing the hand clears the filter and the pinch together, so that a
 * returning hand is not joined to the old one.
 */
#include "spatial/overlay/SpatialHandPointer.h"

#include "platform/AppLog.h"

#include <QLineF>

#include <numbers>

namespace nuvaro::spatial {

QPointF SpatialOneEuroFilter::filter(QPointF point, double time)
{
    if (!last) {
        last = point;
        lastTime = time;
        return point;
    }
    const double dt = time - lastTime;
    if (!(dt > 0))
        return *last;
    // For dt = 0.05 s and a cut-off of 1, 0.159 / 0.05 = 3.18 and alpha = 1 / 4.18 = 0.24: the
    // output covers about a quarter of the way to the new point.
    const auto alpha = [dt](double cutoff) { return 1 / (1 + (1 / (2 * std::numbers::pi * cutoff)) / dt); };
    const QPointF derivative = alpha(dCutoff) * ((point - *last) / dt - lastDerivative) + lastDerivative;
    const double cutoff = minCutoff + beta * QLineF(QPointF(), derivative).length();
    const QPointF output = *last + alpha(cutoff) * (point - *last);
    last = output;
    lastDerivative = derivative;
    lastTime = time;
    return output;
}

SpatialHandPointer::Moved SpatialHandPointer::move(double u, double v, bool pinching, double time,
                                                   const QRectF& screen, bool pointerEnabled)
{
    Moved moved;
    if (!(screen.width() > 0) || !(screen.height() > 0))
        return moved;
    // y is not flipped: both the tracker's v and the screen's y point up.
    const QPointF point(screen.left() + u * screen.width(), screen.top() + v * screen.height());
    const QPointF output = m_filter.filter(point, time);
    moved.pointer = hand::Pointer{output, pinching};

    if (pinching) {
        if (m_tapPinchPoint)
            m_pinchTaps.move(output);
        else
            m_pinchTaps.down(output, time);
        m_tapPinchPoint = output;
    } else if (m_tapPinchPoint) {
        // The tap ends at the last pinching point, because on release the tracker's source jumps
        // from the pinch midpoint back to the fingertip.
        const bool pair = m_pinchTaps.up(*m_tapPinchPoint, time);
        m_tapPinchPoint.reset();
        if (pair && pointerEnabled) {
            appLog(QStringLiteral("spatial-hands: double pinch"));
            moved.doublePinch = true;
        }
    }
    return moved;
}

void SpatialHandPointer::lost()
{
    m_filter.reset();
    m_pinchTaps.cancel();
    m_tapPinchPoint.reset();
}

} // namespace nuvaro::spatial
