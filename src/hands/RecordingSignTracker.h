#pragma once

#include "hands/HandGestureConfig.h"
#include "hands/RecordingSign.h"

#include <QPointF>

#include <limits>
#include <optional>

namespace nuvaro::hands {

// Confirms a recording sign shown steadily by one hand: the same sign, held
// still (within signStill of where it began) for signHold seconds and seen on
// at least signMinFrames frames, with gaps no longer than signDropout. After
// a sign triggers, nothing is taken for signCooldown seconds, and not before
// the triggered sign has been away for signRelease seconds. A plain value fed
// once per frame with the frame's time.
class RecordingSignTracker {
public:
    explicit RecordingSignTracker(HandGestureConfig config = {}) : config(config) {}

    HandGestureConfig config;

    // The sign being held, if a hold is in progress.
    std::optional<RecordingSign> candidate() const { return m_candidate; }

    // The sign to read the next frame with (HandGestureEngine::recordingSign):
    // the one that triggered while it has not been released, else the one
    // being held, so both are read with the looser held thresholds.
    std::optional<RecordingSign> heldSign() const;

    // Takes the sign read this frame and the hand's anchor (none without a
    // hand); returns the sign that triggers on this frame.
    std::optional<RecordingSign> update(std::optional<RecordingSign> sign, std::optional<QPointF> anchor, double now);

private:
    void endHold();

    std::optional<RecordingSign> m_candidate;
    std::optional<double> m_holdStart;
    QPointF m_anchor;
    int m_frames = 0;
    double m_lastSeen = -std::numeric_limits<double>::infinity();
    double m_cooldownUntil = -std::numeric_limits<double>::infinity();
    bool m_needsRelease = false;
    std::optional<double> m_releaseStart;
    std::optional<RecordingSign> m_lastTriggered;
};

} // namespace nuvaro::hands
