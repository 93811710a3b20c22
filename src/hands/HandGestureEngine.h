#pragma once

#include "hands/HandGestureConfig.h"
#include "hands/HandSample.h"
#include "hands/RecordingSign.h"

#include <QPointF>
#include <QRectF>

#include <array>

#include <limits>
#include <optional>
#include <variant>
#include <vector>

namespace nuvaro::hands {

// The direction of a drag that ended with a throw. Upward and leftward
// throws are not flings.
enum class HandFling { down, right };

// The events of one frame, for the owner to carry out in order. Points are in
// the engine's screen space.
namespace gesture {
// Put the pointer here.
struct Move {
    QPointF point;
    bool operator==(const Move&) const = default;
};
// A pinch began here; `resize` when the middle finger touches the thumb too.
struct PinchDown {
    QPointF point;
    bool resize = false;
    bool operator==(const PinchDown&) const = default;
};
// The pinch has become a drag; the pointer is here.
struct Drag {
    QPointF point;
    bool operator==(const Drag&) const = default;
};
// The pinch ended here: whether it had become a drag, whether it was short
// enough to be a click, and the direction of a drag's closing throw.
struct PinchUp {
    QPointF point;
    bool dragged = false;
    bool click = false;
    std::optional<HandFling> fling;
    bool operator==(const PinchUp&) const = default;
};
// A finger count (0 to 10, or HandGestureEngine::thumbsUp) was held long
// enough; the point is where the pointer is.
struct Count {
    int count = 0;
    QPointF point;
    bool operator==(const Count&) const = default;
};
// Palm scrolling began; the point is the scroll origin.
struct ScrollBegin {
    QPointF point;
    bool operator==(const ScrollBegin&) const = default;
};
// Scroll by this many points; positive when the hand is above the origin.
struct Scroll {
    double amount = 0;
    bool operator==(const Scroll&) const = default;
};
// Palm scrolling ended.
struct ScrollEnd {
    bool operator==(const ScrollEnd&) const = default;
};
// The hand has been gone for lostAfterFrames frames: any pinch, drag or
// scroll in progress is over, and all tracking state was reset.
struct Lost {
    bool operator==(const Lost&) const = default;
};
} // namespace gesture

using HandGestureEvent = std::variant<gesture::Move, gesture::PinchDown, gesture::Drag, gesture::PinchUp,
                                      gesture::Count, gesture::ScrollBegin, gesture::Scroll, gesture::ScrollEnd,
                                      gesture::Lost>;

// Turns the stream of hand samples into pointer and gesture events. It decides
// everything about gestures and performs nothing: the owner feeds it once per
// camera frame with the hands of that frame and the frame's time (seconds on a
// steadily increasing clock), and carries out the events it returns. A plain
// value: no clock, no callbacks, no locking.
class HandGestureEngine {
public:
    // The count reported for a thumbs-up (a fist with the thumb extended and
    // pointing up); also the count that starts a recording and the key of the
    // thumbs-up binding.
    static constexpr int thumbsUp = 11;

    enum class FingerState { up, down };
    using FingerStates = std::array<std::optional<FingerState>, 4>;

    // `screen` is the rectangle the active region is stretched over, in the
    // desktop's space (origin at the top left, y growing downwards).
    explicit HandGestureEngine(QRectF screen, HandGestureConfig config = {});

    HandGestureConfig config;
    QRectF screen;
    // A hand has been seen since the last loss.
    bool tracking = false;
    // The last frame was read as a two-hand count.
    bool twoHanded = false;

    bool isPinched() const { return m_pinched; }

    // The frame step: no hand, one hand (pointer, pinch, counts, palm
    // scroll), or two or more hands (the sum of two hands' counts while open;
    // while pinched, the hand nearest the pinching one is followed).
    std::vector<HandGestureEvent> update(const std::vector<HandSample>& hands, double time);
    // The one-hand step; no sample is a frame without a hand.
    std::vector<HandGestureEvent> update(const std::optional<HandSample>& hand, double time);

    // Finger reading. Every decision has plain thresholds and looser `held`
    // ones for a pose already being held. Finger order: index, middle, ring,
    // little.

    // One finger from its reach and bend; none when undecided.
    std::optional<FingerState> fingerState(std::optional<double> reach, std::optional<double> bend,
                                           bool held) const;
    FingerStates fingerStates(const HandSample& hand, bool held) const;
    // The finger count 0 to 5, thumbsUp, or none when the hand pinches, a
    // finger or the thumb is undecided, or thumbOut is unknown.
    std::optional<int> fingers(const HandSample& hand, bool held) const;
    // The recording sign the hand shows; `held` (the sign being held) loosens
    // the thresholds of that sign only.
    std::optional<RecordingSign> recordingSign(const HandSample& hand, std::optional<RecordingSign> held) const;
    // With exactly one hand, its plain finger count (0 to 5 or thumbsUp);
    // none with no hand or with two or more.
    std::optional<int> narrowedReading(const std::vector<HandSample>& hands) const;

private:
    struct TimedPoint {
        double t;
        QPointF p;
    };

    std::vector<HandGestureEvent> twoHandCount(const std::vector<HandSample>& hands, double time);
    // The events of a palm-scroll frame, or none when the frame is not one.
    std::optional<std::vector<HandGestureEvent>> palmScroll(const HandSample& hand, QPointF point, double now);
    std::optional<int> holdCount(std::optional<int> reading, double now);
    std::optional<HandFling> fling(double now) const;
    QPointF pointerFor(QPointF anchor, double now);
    void resetTracking();

    OneEuroFilter m_fx;
    OneEuroFilter m_fy;
    bool m_pinched = false;
    int m_pendingFrames = 0;
    int m_missingFrames = 0;
    std::optional<QPointF> m_downAt;
    double m_downTime = 0;
    bool m_dragging = false;
    std::vector<TimedPoint> m_history;
    std::optional<int> m_heldCount;
    double m_heldSince = 0;
    bool m_heldTriggered = false;
    int m_countMismatch = 0;
    double m_lastCountTrigger = -std::numeric_limits<double>::infinity();
    std::optional<QPointF> m_lastAnchor;
    std::optional<QPointF> m_lastPoint;
    int m_palmFrames = 0;
    int m_palmApartFrames = 0;
    std::optional<QPointF> m_scrollOrigin;
    std::optional<double> m_lastScrollTime;
};

} // namespace nuvaro::hands
