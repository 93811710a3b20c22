#pragma once

#include <QPointF>
#include <QRectF>
#include <QString>

#include <vector>

namespace nuvaro::spatial {

// The recent positions of a dragged card, for the velocity it is released
// with. Times are seconds on the one clock mouse and hand input share
// (platform::media::HostClock), points the stage's (y up). A plain value.
struct SpatialVelocityTracker {
    struct Sample {
        double time = 0;
        QPointF point;
        bool operator==(const Sample&) const = default;
    };

    // Samples older than this behind the newest are dropped on every add.
    static constexpr double kept = 0.12;
    // The velocity looks this far back from the time asked about...
    static constexpr double window = 0.08;
    // ...and needs its samples to span more than this.
    static constexpr double minSpan = 0.012;

    // Oldest first.
    std::vector<Sample> samples;

    // Appends (time, point), then drops every sample more than `kept`
    // older than `time`, keeping the order.
    void add(QPointF point, double time);
    // Points per second over the samples at most `window` older than
    // `time`: zero with none of them, or when they span `minSpan` or less
    // (a pointer that rested, or two samples too close to tell a speed).
    QPointF velocity(double time) const;
};

// Which input holds a grab: only the same input moves or ends it.
enum class GrabSource { mouse, hand };

// How a released grab ends, and the rules around it.
struct SpatialGrabRules {
    enum class Release {
        putBack, // never moved beyond the slop: back to where it started
        fling,   // fast enough to throw away
        settle,  // put down where it was released
    };

    // Points per second from which a release flings.
    static constexpr double flingSpeed = 900;
    // A card put down with less than this share of its area on the stage
    // is pulled back into the usable area.
    static constexpr double keptInside = 0.4;
    // Flung cards that can still be brought back, newest last.
    static constexpr int restorable = 10;

    static Release release(bool travelled, bool allowFling, QPointF velocity);
    // Whether a card with `frame` put down on a stage of `bounds` (one
    // space, either orientation) shows too little of itself to stay.
    static bool pullsBack(const QRectF& frame, const QRectF& bounds);
};

// What a double click or double pinch on empty stage does: wake the
// assistant or dictation, unless one of them listens or a card is sending.
struct SpatialGestureWake {
    bool wakes = false;
    // The line for the log: "spatial: <gesture> wakes Kova", "… wakes
    // dictation", "… ignored (listening)" or "… ignored (sending)".
    QString logLine;

    static SpatialGestureWake decide(const QString& gesture, bool listening, bool sending, bool usesKova);
};

} // namespace nuvaro::spatial
