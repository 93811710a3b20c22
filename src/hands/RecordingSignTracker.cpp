/*
 * Turns per-frame sign readings into single triggers by passing them through three gates: the
 * release of the sign that last triggered, the cooldown, and a steady hold. Time comes only from
 * the caller's clock, so it has to run forward between calls. A hold is in progress exactly while
 * m_holdStart is set, and endHold clears it together with the candidate and the frame count.
 */
#include "hands/RecordingSignTracker.h"

#include <cmath>

namespace nuvaro::hands {

std::optional<RecordingSign> RecordingSignTracker::heldSign() const
{
    if (m_needsRelease) {
        return m_lastTriggered;
    }
    return m_holdStart ? m_candidate : std::nullopt;
}

void RecordingSignTracker::endHold()
{
    m_candidate.reset();
    m_holdStart.reset();
    m_frames = 0;
}

std::optional<RecordingSign> RecordingSignTracker::update(std::optional<RecordingSign> sign,
                                                          std::optional<QPointF> anchor, double now)
{
    if (m_needsRelease) {
        // A sign still shown after it triggered must go away before anything
        // new is taken, or one long thumbs-up would stop and restart.
        if (sign && sign == m_lastTriggered) {
            m_releaseStart.reset();
            return std::nullopt;
        }
        // A different sign counts as away too, just like no sign.
        if (!m_releaseStart) {
            m_releaseStart = now;
            return std::nullopt;
        }
        if (now - *m_releaseStart < config.signRelease) {
            return std::nullopt;
        }
        m_needsRelease = false;
        m_releaseStart.reset();
    }
    if (!sign || !anchor) {
        // A hold survives short gaps in the detection.
        if (m_holdStart && now - m_lastSeen > config.signDropout) {
            endHold();
        }
        return std::nullopt;
    }
    if (now < m_cooldownUntil) {
        endHold();
        return std::nullopt;
    }
    // Measured from where the hold began, not from the previous frame, so slow drift adds up and
    // breaks the hold.
    const QPointF moved = *anchor - m_anchor;
    if (m_holdStart && m_candidate == sign && std::hypot(moved.x(), moved.y()) <= config.signStill
        && now - m_lastSeen <= config.signDropout) {
        m_frames += 1;
        m_lastSeen = now;
        if (now - *m_holdStart >= config.signHold && m_frames >= config.signMinFrames) {
            endHold();
            m_needsRelease = true;
            m_releaseStart.reset();
            m_lastTriggered = sign;
            m_cooldownUntil = now + config.signCooldown;
            return sign;
        }
        return std::nullopt;
    }
    // A changed sign, too much movement or too long a gap lands here: this frame becomes the first
    // of a new hold.
    m_candidate = sign;
    m_holdStart = now;
    m_anchor = *anchor;
    m_frames = 1;
    m_lastSeen = now;
    return std::nullopt;
}

} // namespace nuvaro::hands
