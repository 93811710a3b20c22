#pragma once

#include <optional>
#include <set>

namespace nuvaro::hands {

// Confirms a finger count while only a few counts are accepted (the steps of
// recording by hand). Beside the gesture engine's own count hold it has a
// settle time at the start, during which nothing triggers; a blocked count,
// which may not trigger until it has gone away (the count still shown when
// settling ended, the count just triggered, or one given at creation); and a
// progress value for the hold indicator. A plain value fed once per frame.
//
// After each update the owner reads candidate() and progress() to show the
// hold, settleProgress() to show the settle time, and notices the end of
// settling (isSettling() true before the update and false after).
class HandCountHold {
public:
    // `hold`: seconds a count must be held; `settle`: seconds at the start
    // during which nothing triggers (0: none).
    HandCountHold(std::set<int> allowed, double hold, double settle = 0, std::optional<int> blocked = {});

    // Counts that may trigger; any other count is read as none.
    std::set<int> allowed;
    double hold;
    double settle;
    // Consecutive frames of another count that replace the candidate.
    int flickerFrames = 3;
    // Seconds without a reading that a candidate survives.
    double dropout = 0.25;
    // Seconds the blocked count must stay away before counts are taken again.
    double release = 0.35;

    std::optional<int> candidate() const { return m_candidate; }
    // The candidate's hold, 0 up to (not including) 1.
    double progress() const { return m_progress; }
    // The settle time passed, 0 to 1.
    double settleProgress() const { return m_settleProgress; }
    bool isSettling() const { return m_settleProgress < 1; }

    // Takes the raw count read this frame; returns the count that triggers.
    std::optional<int> update(std::optional<int> count, double now);

private:
    void clearCandidate();
    void adopt(int count, double now);

    std::optional<int> m_candidate;
    double m_progress = 0;
    double m_since = 0;
    double m_lastSeen = 0;
    int m_mismatch = 0;
    std::optional<int> m_blocked;
    std::optional<double> m_blockedGoneSince;
    double m_settleProgress;
    std::optional<double> m_settleStart;
    struct Seen {
        int count;
        double at;
    };
    std::optional<Seen> m_settleSeen;
};

} // namespace nuvaro::hands
