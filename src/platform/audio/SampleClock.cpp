/*
 * Keeps a running count of where the next chunk starts and corrects it only when the recent
 * measures agree. stamp() records how far each measure leads the count, leadsSince() reduces a
 * window of those leads to its extremes, and skip() and restart() clear them so that they do not
 * judge the samples after a break.
 */
#include "platform/audio/SampleClock.h"

#include <algorithm>

namespace nuvaro::platform::audio {

using namespace std::chrono_literals;

SampleClock::Time SampleClock::stamp(std::int64_t frames, std::optional<Time> measured)
{
    if (!m_next)
        m_next = measured.value_or(Time{0});
    Time at = *m_next;
    if (!measured) {
        m_next = at + duration(frames);
        return at;
    }
    m_leads.push_back({at, *measured - at});
    // One lead at or before the longest window's start says the leads
    // reach back that far.
    while (m_leads.size() > 1 && m_leads[1].at <= at - kDrift)
        m_leads.pop_front();
    Time shift{0};
    const std::optional<Range> settled = leadsSince(at - kSettle);
    const std::optional<Range> lasting = leadsSince(at - kDrift);
    if (settled && settled->least >= kContinuity)
        shift = settled->least;
    else if (lasting && lasting->least >= 1ms)
        shift = lasting->least;
    else if (lasting && lasting->most <= -kContinuity)
        shift = lasting->most; // the count began late
    if (shift != Time{0}) {
        // Leads of 40, 35 and 50 ms over the settled window give a shift of 35 ms and become 5, 0
        // and 15 ms, so the same lead is not applied twice.
        for (Lead& lead : m_leads)
            lead.ahead -= shift;
        at += shift;
    }
    m_next = at + duration(frames);
    return at;
}

void SampleClock::skip(std::int64_t frames)
{
    if (m_next)
        *m_next += duration(frames);
    // What was measured before the hole says nothing of what follows it.
    m_leads.clear();
}

void SampleClock::restart()
{
    m_next.reset();
    m_leads.clear();
}

SampleClock::Time SampleClock::duration(std::int64_t frames) const
{
    return Time(frames * 1'000'000'000 / m_rate);
}

std::optional<SampleClock::Range> SampleClock::leadsSince(Time from) const
{
    std::optional<Range> range;
    for (auto lead = m_leads.rbegin(); lead != m_leads.rend(); ++lead) {
        if (!range)
            range = Range{lead->ahead, lead->ahead};
        range->least = std::min(range->least, lead->ahead);
        range->most = std::max(range->most, lead->ahead);
        // Only a lead at or before `from` proves that the window is covered; a shorter history
        // moves nothing.
        if (lead->at <= from)
            return range;
    }
    return std::nullopt;
}

} // namespace nuvaro::platform::audio
