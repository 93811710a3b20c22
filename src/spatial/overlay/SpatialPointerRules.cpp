/*
 * Decides how the release of a dragged card ends and what a gesture on empty stage wakes. The
 * velocity tracker keeps a short trail of positions, release() compares a speed with the fling
 * threshold, and pullsBack() measures how much of a frame lies on the stage.
 */
#include "spatial/overlay/SpatialPointerRules.h"

#include "spatial/items/SpatialDoubleTap.h"

#include <algorithm>
#include <cmath>

namespace nuvaro::spatial {

void SpatialVelocityTracker::add(QPointF point, double time)
{
    samples.push_back({time, point});
    std::erase_if(samples, [time](const Sample& sample) { return time - sample.time > kept; });
}

QPointF SpatialVelocityTracker::velocity(double time) const
{
    const Sample* first = nullptr;
    const Sample* last = nullptr;
    for (const Sample& sample : samples) {
        // add() trims only when a point arrives, so samples that aged while the pointer rested are
        // skipped here.
        if (time - sample.time > window)
            continue;
        if (!first)
            first = &sample;
        last = &sample;
    }
    if (!first)
        return {};
    const double span = last->time - first->time;
    if (span <= minSpan)
        return {};
    // Only the two ends count: 20 points in 0.05 s give 400 points per second.
    return (last->point - first->point) / span;
}

SpatialGrabRules::Release SpatialGrabRules::release(bool travelled, bool allowFling, QPointF velocity)
{
    if (!travelled)
        return Release::putBack;
    if (allowFling && std::hypot(velocity.x(), velocity.y()) >= flingSpeed)
        return Release::fling;
    return Release::settle;
}

bool SpatialGrabRules::pullsBack(const QRectF& frame, const QRectF& bounds)
{
    const QRectF inside = frame.intersected(bounds);
    const qreal area = frame.width() * frame.height();
    // A 100 × 100 frame with 30 points of its width inside keeps 3000, under 4000, and is pulled
    // back.
    return inside.width() * inside.height() < keptInside * area;
}

SpatialGestureWake SpatialGestureWake::decide(const QString& gesture, bool listening, bool sending, bool usesKova)
{
    if (SpatialDoubleTap::wakes(listening, sending)) {
        return {true, QStringLiteral("spatial: %1 wakes %2")
                          .arg(gesture, usesKova ? QStringLiteral("Kova") : QStringLiteral("dictation"))};
    }
    // Listening is the reason logged when both hold.
    return {false, QStringLiteral("spatial: %1 ignored (%2)")
                       .arg(gesture, listening ? QStringLiteral("listening") : QStringLiteral("sending"))};
}

} // namespace nuvaro::spatial
