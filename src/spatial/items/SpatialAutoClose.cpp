/*
 * Computes when a card should leave, from a rule, a deadline and a generation counter. Interaction
 * moves the deadline and raises the counter, and a woken timer passes its own generation to learn
 * whether it still counts. Time can be passed in, otherwise the platform clock supplies it.
 */
#include "spatial/items/SpatialAutoClose.h"

#include "platform/Async.h"

#include <algorithm>

namespace nuvaro::spatial {
namespace {

using std::chrono::milliseconds;

// A timer may wake this much before the deadline and still end the card.
constexpr milliseconds kEarlySlack{50};

QDateTime orNow(const std::optional<QDateTime>& now) { return now ? *now : platform::Clock::current().now(); }

QDateTime plus(const QDateTime& time, milliseconds span) { return time.addMSecs(span.count()); }

} // namespace

milliseconds SpatialAutoClose::lifetime(Rule rule)
{
    switch (rule) {
    case Rule::confirmation: return SpatialTiming::confirmationTimeout;
    case Rule::approved: return SpatialTiming::approvedLinger;
    case Rule::result: return SpatialTiming::resultLinger;
    }
    return SpatialTiming::resultLinger;
}

std::optional<SpatialAutoClose::Rule> SpatialAutoClose::rule(SpatialKind kind)
{
    if (kind == SpatialKind::confirmation)
        return Rule::confirmation;
    if (kind == SpatialKind::result)
        return Rule::result;
    return std::nullopt;
}

SpatialAutoClose::SpatialAutoClose(Rule rule, std::optional<QDateTime> now)
    : m_rule(rule), m_deadline(plus(orNow(now), lifetime(rule)))
{
}

bool SpatialAutoClose::touch(std::optional<QDateTime> now)
{
    if (!resetsOnInteraction())
        return false;
    // Moving the deadline and raising the generation belong together: a timer started for
    // generation 0 now finds 1 and does nothing, so the owner needs a new timer whenever this
    // returns true.
    m_deadline = plus(orNow(now), lifetime(m_rule));
    ++m_generation;
    return true;
}

milliseconds SpatialAutoClose::remaining(std::optional<QDateTime> now) const
{
    return std::max(milliseconds(orNow(now).msecsTo(m_deadline)), milliseconds(0));
}

std::optional<QDateTime> SpatialAutoClose::countdownStart() const
{
    if (m_rule != Rule::confirmation)
        return std::nullopt;
    return plus(m_deadline, -SpatialTiming::countdownLead);
}

std::optional<double> SpatialAutoClose::countdown(std::optional<QDateTime> now) const
{
    const std::optional<QDateTime> start = countdownStart();
    // The time is fixed once, so the start check and the remaining time use the same instant. For
    // a 30 s confirmation the ring starts at 20 s, and at 25 s it shows 5000 / 10000 = 0.5.
    const QDateTime at = orNow(now);
    if (!start || at < *start)
        return std::nullopt;
    const double left = double(remaining(at).count()) / double(SpatialTiming::countdownLead.count());
    return std::clamp(left, 0.0, 1.0);
}

SpatialAutoClose::Outcome SpatialAutoClose::outcome(int timerGeneration, std::optional<QDateTime> now, bool present,
                                                    bool sending) const
{
    if (!present || sending || timerGeneration != m_generation)
        return Outcome::keep;
    // For a 30 s deadline, waking at 29.96 s counts as due, since 50 ms more passes it; waking at
    // 29.90 s does not.
    if (plus(orNow(now), kEarlySlack) < m_deadline)
        return Outcome::keep;
    return m_rule == Rule::confirmation ? Outcome::cancel : Outcome::close;
}

} // namespace nuvaro::spatial
