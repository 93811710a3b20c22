#pragma once

#include "spatial/items/SpatialKind.h"

#include <QDateTime>

#include <chrono>
#include <optional>

namespace nuvaro::spatial {

// The fixed time spans of Spatial Mode.
namespace SpatialTiming {
using std::chrono::milliseconds;
inline constexpr milliseconds confirmationTimeout{30'000}; // a confirmation waits this long for an answer
inline constexpr milliseconds countdownLead{10'000};       // its countdown ring starts this long before the deadline
inline constexpr milliseconds approvedLinger{1'500};       // an approved or sent card stays this long
inline constexpr milliseconds resultLinger{4'000};         // a result card stays this long
inline constexpr milliseconds flingDuration{550};          // a card's fling-away animation
} // namespace SpatialTiming

// One card's auto-close state. It keeps no timer: its owner arms it, sleeps
// remaining() on a timer of its own, then asks outcome() with the generation
// the timer was started for. Interaction re-arms it (touch()), which makes
// the older timers stale. Every `now` defaults to Clock::current().now().
class SpatialAutoClose {
public:
    enum class Rule { confirmation, approved, result };
    enum class Outcome {
        keep,   // this timer does nothing
        cancel, // the confirmation went unanswered: drop its action unsent, the card leaves
        close,  // the card leaves
    };

    // confirmationTimeout, approvedLinger, resultLinger.
    static std::chrono::milliseconds lifetime(Rule rule);
    // confirmation and result for the kinds of those names; none for the
    // others (approved is armed by the owner, never derived from a kind).
    static std::optional<Rule> rule(SpatialKind kind);

    // Deadline now + lifetime(rule), generation 0.
    explicit SpatialAutoClose(Rule rule, std::optional<QDateTime> now = std::nullopt);

    Rule rule() const { return m_rule; }
    QDateTime deadline() const { return m_deadline; }
    int generation() const { return m_generation; }

    // False for approved: that card leaves whatever the user does.
    bool resetsOnInteraction() const { return m_rule != Rule::approved; }

    // The user interacted with the card: unless the rule is approved, the
    // deadline becomes now + lifetime and the generation grows by one (true).
    // Approved changes nothing (false).
    bool touch(std::optional<QDateTime> now = std::nullopt);

    // Time left until the deadline, never below zero.
    std::chrono::milliseconds remaining(std::optional<QDateTime> now = std::nullopt) const;

    // For a confirmation, the deadline less countdownLead; none otherwise.
    std::optional<QDateTime> countdownStart() const;
    // For a confirmation once its countdown started: the part of it left,
    // remaining / countdownLead within 0...1. None before and for the others.
    std::optional<double> countdown(std::optional<QDateTime> now = std::nullopt) const;

    // What a timer started for `timerGeneration` does when it goes off:
    // keep when the card is gone, sending its action, the timer is stale or
    // the deadline is more than 50 ms away (a timer may wake a moment
    // early); else cancel for a confirmation and close for the others.
    Outcome outcome(int timerGeneration, std::optional<QDateTime> now, bool present, bool sending) const;

    bool operator==(const SpatialAutoClose&) const = default;

private:
    Rule m_rule;
    QDateTime m_deadline;
    int m_generation = 0;
};

} // namespace nuvaro::spatial
