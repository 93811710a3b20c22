#pragma once

#include <QPointF>

#include <optional>

namespace nuvaro::spatial {

// Recognises a double tap in a stream of presses, moves and releases: the
// hand tracker feeds it pinches, the overlay mouse clicks. Times are seconds
// on one clock of the caller's choosing, positions points in one space of
// its choosing. A plain value; no clock of its own.
class SpatialDoubleTap {
public:
    static constexpr double pinchInterval = 0.5; // for double pinches
    static constexpr qreal dragSlop = 8;          // movement that turns a press into a drag
    static constexpr double maxPress = 0.6;       // the longest press that is still a tap

    // `interval`: the longest time between the two taps' releases;
    // `spacing`: the farthest distance between their release points.
    SpatialDoubleTap(double interval, qreal spacing) : interval(interval), spacing(spacing) {}

    // For pinches: pinchInterval, 60 points apart at most.
    static SpatialDoubleTap forPinches() { return SpatialDoubleTap(pinchInterval, 60); }
    // For mouse clicks: the desktop's double-click interval, 12 points.
    static SpatialDoubleTap forClicks();
    // The desktop's double-click interval in seconds (Qt's style hint); 0.4
    // when the process has no GUI application to ask.
    static double systemDoubleClickInterval();

    double interval;
    qreal spacing;
    qreal slop = dragSlop; // how far a press may move and still be a tap

    // A press begins; it replaces any press in progress.
    void down(QPointF point, double time);
    // The pointer moved during the press: farther than `slop` from where it
    // began marks the press moved for good.
    void move(QPointF point);
    // The press ends. True exactly when this release completes a double tap:
    // the press did not move, ended within `slop` of its start and lasted at
    // most maxPress, and the previous tap's release is at most `interval`
    // and `spacing` away. A completed pair is forgotten, so a third tap
    // starts a new one; a press that is no tap forgets the previous tap. A
    // release without a press is ignored (false).
    bool up(QPointF point, double time);
    // Forgets the press in progress and the previous tap.
    void cancel();

    // Whether a recognised double tap may wake the assistant: only while it
    // neither listens nor sends.
    static bool wakes(bool kovaListening, bool sending) { return !kovaListening && !sending; }

private:
    struct Press {
        QPointF point;
        double time = 0;
        bool moved = false;
    };
    struct Tap {
        QPointF point;
        double time = 0;
    };
    std::optional<Press> m_press;
    std::optional<Tap> m_lastTap;
};

} // namespace nuvaro::spatial
