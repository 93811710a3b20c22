#pragma once

#include "spatial/items/SpatialDoubleTap.h"
#include "spatial/items/SpatialItem.h"

#include <QPointF>
#include <QRectF>

#include <optional>

namespace nuvaro::spatial {

// Smooths a moving point with the One Euro filter on both axes with one
// shared cut-off: still hands are held steady, fast moves follow with
// little lag. Times in seconds. A plain value.
struct SpatialOneEuroFilter {
    double minCutoff = 1.0;
    double beta = 0.02;
    double dCutoff = 1.0;
    std::optional<QPointF> last;
    QPointF lastDerivative;
    double lastTime = 0;

    // The smoothed point for `point` at `time`. The first point passes as it
    // is; a time not after the last one gives the last output unchanged.
    QPointF filter(QPointF point, double time);
    // Starts afresh with the next point; the last time stays.
    void reset()
    {
        last.reset();
        lastDerivative = {};
    }
};

// The main thread's side of Spatial Mode's pointer: the tracker's (u, v)
// mapped into the screen rectangle, smoothed, and the double pinch (two
// pinches released at most 0.5 s and 60 points apart) recognised from the
// pointer's pinch flag. Points are in the design's y-up screen coordinates.
// A plain value.
class SpatialHandPointer {
public:
    struct Moved {
        // None for a screen rectangle without width or height.
        std::optional<hand::Pointer> pointer;
        // This move ended a double pinch (reported only while the pointer is
        // on).
        bool doublePinch = false;
    };

    // One pointer move of the tracker: u and v across `screen` (0...1, the
    // bottom of the camera image at the bottom of the screen).
    Moved move(double u, double v, bool pinching, double time, const QRectF& screen, bool pointerEnabled);
    // The hand is gone: the filter starts afresh and the pinch pair is
    // forgotten.
    void lost();
    // The camera stopped: the filter starts afresh.
    void resetFilter() { m_filter.reset(); }

    const SpatialOneEuroFilter& filter() const { return m_filter; }

private:
    SpatialOneEuroFilter m_filter;
    SpatialDoubleTap m_pinchTaps = SpatialDoubleTap::forPinches();
    // The last point of the pinch in progress.
    std::optional<QPointF> m_tapPinchPoint;
};

} // namespace nuvaro::spatial
