#pragma once

#include "hands/HandSample.h"

#include <optional>

namespace nuvaro::spatial {

// The pinch of Spatial Mode's hand tracking, frame by frame: a thumb-to-index
// pinch (the grab) with hysteresis, and a two-finger pinch (the middle
// finger joined) held for twoFingerHold. A state changes only when its
// candidate holds on two processed frames in a row; ratios between
// pinchBelow and releaseFrom keep the current state. Times are seconds of
// the frames' clock. A plain value.
struct SpatialPinchTracker {
    static constexpr double twoFingerHold = 0.3;
    static constexpr double pinchBelow = 0.28;
    static constexpr double releaseFrom = 0.42;
    // Index and middle stretched at least this far count as not folded.
    static constexpr double minReach = 1.1;
    // The thumb-to-middle ratio below which the middle finger is pinched
    // too: Hand Control's default threshold, read once.
    static double middleClose();

    SpatialPinchTracker() = default;
    SpatialPinchTracker(bool pinching, bool twoFinger) : pinching(pinching), twoFinger(twoFinger) {}

    bool pinching = false;
    bool twoFinger = false;
    int flipFrames = 0;
    bool middleSeen = false;
    std::optional<double> heldSince;
    int middleAwayFrames = 0;
    bool triggered = false;

    // A one-finger pinch: the grab that pointer events carry.
    bool grabbing() const { return pinching && !twoFinger; }
    void reset() { *this = SpatialPinchTracker(); }

    // One frame's pinch ratio (none changes nothing), its hand sample (only
    // while the pointer is enabled) and time. True once, when a two-finger
    // pinch has been held for twoFingerHold.
    bool update(std::optional<double> pinchRatio, const std::optional<hands::HandSample>& sample, double time);

    // Whether the middle finger pinches along: none without a sample or its
    // middle pinch ratio; true when index and middle are not folded and the
    // middle finger is pinched.
    static std::optional<bool> middleJoined(const std::optional<hands::HandSample>& sample);

    bool operator==(const SpatialPinchTracker&) const = default;

private:
    bool holdCheck(std::optional<bool> joined, double time);
};

} // namespace nuvaro::spatial
