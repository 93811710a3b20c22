#pragma once

#include <QEasingCurve>
#include <QPointF>

namespace nuvaro::screenshots::motion {

// A timing curve given by the control points of a cubic Bézier from (0, 0)
// to (1, 1), as design tools write them.
inline QEasingCurve cubicBezier(QPointF first, QPointF second)
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(first, second, QPointF(1, 1));
    return curve;
}

// The screenshot views' curves: things arrive fast and settle (slides in,
// fades in, the strip's moves), and leave slowly first, then fast.
inline QEasingCurve easeOut()
{
    return cubicBezier({0.215, 0.61}, {0.355, 1.0});
}
inline QEasingCurve easeIn()
{
    return cubicBezier({0.55, 0.055}, {0.675, 0.19});
}

} // namespace nuvaro::screenshots::motion
