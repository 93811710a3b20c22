/*
 * Passes each frame through three gates in a fixed order: the settle time, the blocked count, then
 * the candidate's hold. The end of settling and a trigger both set the block, so a count kept in
 * view triggers once at most. The frame that ends settling or lifts a block goes on to the next
 * gate, so its reading is not lost.
 */
#include "hands/HandCountHold.h"

#include <algorithm>
#include <utility>

namespace nuvaro::hands {

HandCountHold::HandCountHold(std::set<int> allowed, double hold, double settle, std::optional<int> blocked)
    : allowed(std::move(allowed)), hold(hold), settle(settle), m_blocked(blocked),
      m_settleProgress(settle > 0 ? 0 : 1)
{
}

void HandCountHold::clearCandidate()
{
    m_candidate.reset();
    m_progress = 0;
    m_mismatch = 0;
}

void HandCountHold::adopt(int count, double now)
{
    m_candidate = count;
    m_since = now;
    m_lastSeen = now;
    m_mismatch = 0;
    m_progress = 0;
}

std::optional<int> HandCountHold::update(std::optional<int> count, double now)
{
    const std::optional<int> reading = (count && allowed.contains(*count)) ? count : std::nullopt;

    if (isSettling()) {
        if (!m_settleStart) {
            m_settleStart = now;
        }
        if (reading) {
            m_settleSeen = Seen{*reading, now};
        }
        const double passed = settle > 0 ? (now - *m_settleStart) / settle : 1.0;
        m_settleProgress = std::min(passed, 1.0);
        if (passed < 1) {
            clearCandidate();
            return std::nullopt;
        }
        // A count the user was still showing as settling ended was meant for
        // the step before: it must go away before it counts here.
        m_blocked.reset();
        if (m_settleSeen && now - m_settleSeen->at <= dropout) {
            m_blocked = m_settleSeen->count;
        }
        m_blockedGoneSince.reset();
        m_settleSeen.reset();
    }

    if (m_blocked) {
        // This compares the raw count, so a blocked count outside `allowed` also keeps its block
        // while it is shown.
        if (count == m_blocked) {
            m_blockedGoneSince.reset();
            clearCandidate();
            return std::nullopt;
        }
        if (!m_blockedGoneSince) {
            m_blockedGoneSince = now;
        }
        if (now - *m_blockedGoneSince < release) {
            return std::nullopt;
        }
        m_blocked.reset();
        m_blockedGoneSince.reset();
    }

    if (!reading) {
        if (m_candidate && now - m_lastSeen > dropout) {
            clearCandidate();
        }
        return std::nullopt;
    }
    if (!m_candidate) {
        adopt(*reading, now);
        return std::nullopt;
    }
    if (*reading == *m_candidate) {
        m_mismatch = 0;
        m_lastSeen = now;
        // With a hold of 0.5 s, a count adopted at 10.0 shows progress 0.4 at 10.2 and triggers at
        // 10.5.
        const double held = hold > 0 ? (now - m_since) / hold : 1.0;
        if (held < 1) {
            m_progress = held;
            return std::nullopt;
        }
        m_blocked = reading;
        m_blockedGoneSince.reset();
        clearCandidate();
        return reading;
    }
    // The differing frames need not agree with each other: the one that reaches the limit supplies
    // the new candidate. Frames without a reading neither raise nor clear this tally.
    if (++m_mismatch >= flickerFrames) {
        adopt(*reading, now);
    }
    return std::nullopt;
}

} // namespace nuvaro::hands
