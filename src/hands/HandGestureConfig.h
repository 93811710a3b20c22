#pragma once

#include <QRectF>

#include <optional>

namespace nuvaro::hands {

// Every number that shapes gesture recognition, with its default. Ratios are
// dimensionless (over the palm length or width of HandSample), times in
// seconds, angles in degrees. Each "held" value is a looser twin of a plain
// one, used while a pose is already held so it does not flicker away at the
// edge of a threshold.
//
// Built with the defaults, or field by field with designated initializers
// (HandGestureConfig{.countHold = 1.0}).
struct HandGestureConfig {
    // While open, a pinchRatio below this asks for a pinch; a finger count is
    // only read while pinchRatio is above it.
    double pinchClose = 0.35;
    // While pinched, a pinchRatio at or above this asks for a release.
    double pinchOpen = 0.55;
    // Consecutive frames that must ask for the same pinch change.
    int debounceFrames = 2;
    // The part of the anchor space (origin top left) stretched over the whole
    // screen rectangle; anchors outside it pin the pointer to the edge.
    QRectF activeRegion{0.15, 0.15, 0.7, 0.7};
    // Distance from the pinch point, as a fraction of the screen's width, at
    // which a held pinch becomes a drag.
    double dragThresholdFraction = 0.03;
    // Longest pinch without a drag that counts as a click.
    double clickMaxDuration = 0.6;
    // Consecutive frames without a hand after which it is reported lost.
    int lostAfterFrames = 4;
    // reach above this: finger extended (and every finger of an open palm).
    double extendedReach = 1.5;
    // reach below this: finger folded.
    double foldedReach = 1.3;
    // thumbOut above this: thumb extended.
    double thumbExtended = 1.6;
    // thumbOut below this: thumb folded, when fewer than two fingers are.
    double thumbFolded = 1.2;
    // thumbOut below this: thumb folded, when two or more fingers are (the
    // thumb lies across them).
    double thumbFoldedWrapped = 1.6;
    // Seconds a finger count must be held before it triggers.
    double countHold = 0.5;
    // Seconds after any triggered count before the next may trigger.
    double countCooldown = 1.2;
    // Consecutive frames of another reading that replace the held count.
    int countFlickerFrames = 3;
    // middlePinchRatio below this: the middle finger touches the thumb too.
    double middlePinchClose = 0.45;
    // Whether an open palm with closed fingers starts palm scrolling.
    bool palmScrollEnabled = true;
    // spread below this: the four fingers are held together.
    double palmTogether = 1.15;
    // Consecutive open-palm frames that start a scroll.
    int palmEnterFrames = 6;
    // Consecutive frames without the open palm that end a scroll.
    int palmExitFrames = 3;
    // Vertical distance from the scroll origin, as a fraction of the screen's
    // height, that scrolls nothing.
    double scrollDeadZone = 0.03;
    // Scroll rate per point beyond the dead zone, per second.
    double scrollGain = 4.0;
    // Downward speed (screen heights per second) a fling down must exceed.
    double flingDownSpeed = 1.1;
    // Rightward speed (screen widths per second) a fling right must exceed.
    double flingRightSpeed = 1.0;
    // How many times the main axis's speed must exceed the other's.
    double flingDominance = 1.8;
    // How far back before the release the pointer history is searched.
    double flingLookback = 0.35;
    // Shortest span over which one velocity is measured.
    double flingWindow = 0.1;
    // indexMiddleSpread a victory sign must exceed.
    double victorySpread = 0.55;
    // Seconds a recording sign must be held.
    double signHold = 0.6;
    // Frames a recording sign must be seen before it triggers.
    int signMinFrames = 9;
    // Longest gap between sightings of a held sign.
    double signDropout = 0.15;
    // How far (anchor units) the hand may move from where the sign began.
    double signStill = 0.06;
    // Seconds after a triggered sign during which no new sign is taken.
    double signCooldown = 1.5;
    // Seconds the triggered sign must be absent before signs are taken again.
    double signRelease = 0.35;
    // An extended finger must bend less than this.
    double extendedMaxBend = 50.0;
    // A finger of middling reach bending more than this is folded.
    double foldedMinBend = 110.0;
    double heldExtendedReach = 1.42;
    double heldFoldedReach = 1.38;
    double heldExtendedMaxBend = 65.0;
    double heldFoldedMinBend = 90.0;
    double heldVictorySpread = 0.45;
};

// The One Euro filter (Casiez, Roussel and Vogel): an adaptive low-pass filter
// that smooths strongly while the signal is nearly still and lags little when
// it moves fast. Times are seconds from the caller's clock.
struct OneEuroFilter {
    // Cutoff frequency (Hz) when the signal does not change.
    double minCutoff = 1.0;
    // How much the cutoff rises per unit of speed.
    double beta = 0.007;
    // Cutoff frequency (Hz) of the speed estimate.
    double dCutoff = 1.0;
    // Last output.
    std::optional<double> x;
    // Smoothed speed, units per second.
    double dx = 0;
    // Time of the last input.
    std::optional<double> t;

    // The smoothed value. The first value after creation or reset(), and a
    // value whose time does not advance past the last one, pass through
    // unchanged (and become the state).
    double filter(double value, double time);
    // Forgets the signal; the cutoffs stay.
    void reset();
};

} // namespace nuvaro::hands
