#pragma once

#include "spatial/overlay/SpatialHandPose.h"
#include "spatial/overlay/SpatialPinchTracker.h"

#include <QPointF>

#include <limits>
#include <optional>
#include <variant>
#include <vector>

namespace nuvaro::spatial {

// What one analysed frame asks the main thread to do, in order.
namespace track {
// Move the pointer to (u, v) of the screen rectangle (0...1 each, y up).
struct Pointer {
    double u = 0;
    double v = 0;
    bool pinching = false; // a one-finger pinch: the grab
    double time = 0;
    bool operator==(const Pointer&) const = default;
};
// The open palm was held still: show or hide Spatial Mode.
struct Toggle {
    bool operator==(const Toggle&) const = default;
};
// The pointer's hand is gone, or the pointer was turned off.
struct Lost {
    bool operator==(const Lost&) const = default;
};
// A two-finger pinch was held for SpatialPinchTracker::twoFingerHold.
struct TwoFingerPinch {
    bool operator==(const TwoFingerPinch&) const = default;
};
} // namespace track

// The per-frame gestures of Spatial Mode's hand tracking for one run of the
// camera: the frame-rate cap, the pinch, the open-palm toggle (held still for
// 0.7 s, then the palm must go away for 0.35 s and 1.5 s must pass before the
// next), the pointer from the fingertip or the pinch point, and the hand
// lost. Every hold is timed on the frames' own clock, never counted, so the
// rules hold at any frame rate; frames whose time goes backwards are
// processed. A plain value, made afresh for each run; it reads no clock.
class SpatialHandTrack {
public:
    using Output = std::variant<track::Pointer, track::Toggle, track::Lost, track::TwoFingerPinch>;
    using Outputs = std::vector<Output>;

    // At most this many frames a second are analysed.
    static constexpr double maxRate = 22;
    static constexpr double palmHold = 0.7;
    static constexpr double palmRelease = 0.35;
    static constexpr double palmCooldown = 1.5;
    static constexpr double palmDrift = 0.04;
    static constexpr double handGone = 0.3;

    // Whether the frame taken at `time` is analysed: not when it comes less
    // than 1 / maxRate after the last one analysed (a frame from before it
    // is taken).
    bool admit(double time);

    // One analysed frame: the first hand's pose (none without a hand),
    // whether the pointer is on, and whether the open palm is held off
    // (during a recording).
    Outputs frame(const std::optional<SpatialHandPose>& pose, double time, bool pointerEnabled,
                  bool palmToggleSuppressed);

    // The state, for tests and the diagnostics.
    const SpatialPinchTracker& pinch() const { return m_pinch; }
    bool pointerActive() const { return m_pointerActive; }
    bool needsRelease() const { return m_needsRelease; }

private:
    std::optional<track::Toggle> palmStep(const SpatialHandPose& pose, double time, bool suppressed);
    void releaseStep(double time);

    std::optional<double> m_lastFrameTime;
    std::optional<double> m_lastHandTime;
    bool m_pointerActive = false;
    SpatialPinchTracker m_pinch;
    std::optional<double> m_holdStart;
    QPointF m_holdAnchor;
    double m_lastPalmTime = 0;
    double m_cooldownUntil = -std::numeric_limits<double>::infinity();
    bool m_needsRelease = false;
    std::optional<double> m_releaseStart;
};

} // namespace nuvaro::spatial
