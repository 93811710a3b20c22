/*
 * The calls to begin(), pause(), resume() and end() only record host times; spans() works out from
 * them, at each query, the stretches that count. The queries then walk those stretches and add up
 * their lengths. With a beginning at 0 s, a pause from 5 s to 8 s and an end at 12 s, the spans
 * are 0 to 5 and 8 to 12, host time 9 s is movie time 6 s, and movieEnd() gives 9 s.
 */
#include "recording/MovieClock.h"

#include <algorithm>

namespace nuvaro::recording {

using platform::media::AudioChunk;

void MovieClock::begin(Time hostTime)
{
    if (!m_start)
        m_start = hostTime;
}

void MovieClock::pause(Time hostTime)
{
    // A second pause() while one is open is ignored, so only the last entry can be open.
    if (m_pauses.empty() || m_pauses.back().to)
        m_pauses.push_back({hostTime, std::nullopt});
}

void MovieClock::resume(Time hostTime)
{
    // The max() keeps a resume time earlier than its pause from giving the pause a negative
    // length.
    if (!m_pauses.empty() && !m_pauses.back().to)
        m_pauses.back().to = std::max(hostTime, m_pauses.back().from);
}

void MovieClock::end(Time hostTime)
{
    if (!m_end)
        m_end = hostTime;
}

std::vector<MovieClock::Span> MovieClock::spans() const
{
    std::vector<Span> spans;
    if (!m_start)
        return spans;
    std::optional<Time> from = *m_start;
    for (const Span& pause : m_pauses) {
        if (!from)
            break;
        if (pause.to && *pause.to <= *from)
            continue; // over before this span began
        if (pause.from > *from)
            spans.push_back({*from, pause.from});
        // An open pause leaves no start for a further span, so nothing after it counts until
        // resume().
        from = pause.to ? std::optional<Time>(std::max(*pause.to, *from)) : std::nullopt;
    }
    if (from)
        spans.push_back({*from, std::nullopt});
    if (m_end) {
        std::vector<Span> ended;
        for (Span span : spans) {
            if (span.from >= *m_end)
                break;
            span.to = span.to ? std::min(*span.to, *m_end) : *m_end;
            ended.push_back(span);
        }
        return ended;
    }
    return spans;
}

std::optional<MovieClock::Time> MovieClock::movieTime(Time t) const
{
    Time before{0}; // movie time at the start of the span
    for (const Span& span : spans()) {
        if (t < span.from)
            return std::nullopt;
        if (!span.to || t < *span.to)
            return before + (t - span.from);
        before += *span.to - span.from;
    }
    return std::nullopt;
}

std::optional<MovieClock::Time> MovieClock::movieEnd() const
{
    if (!m_start || !m_end)
        return std::nullopt;
    Time length{0};
    // With m_end set, spans() closes each span it returns, so `to` can be read without a check.
    for (const Span& span : spans())
        length += *span.to - span.from;
    return length;
}

std::vector<AudioChunk> MovieClock::place(const AudioChunk& chunk) const
{
    std::vector<AudioChunk> pieces;
    if (!chunk.isValid() || chunk.frameCount() == 0)
        return pieces;
    const std::int64_t rate = chunk.sampleRate();
    // The frame at or after host time `t`, within the chunk.
    const auto frameAt = [&](Time t) {
        const std::int64_t offset = (t - chunk.time()).count();
        // Rounded up: at 48,000 Hz frame 1 lies at about 20,833 ns, so a bound of 20,834 ns gives
        // frame 2.
        const std::int64_t frame = offset <= 0 ? 0 : (offset * rate + 999'999'999) / 1'000'000'000;
        return std::min<std::int64_t>(frame, chunk.frameCount());
    };
    Time before{0};
    for (const Span& span : spans()) {
        const std::int64_t first = frameAt(span.from);
        const std::int64_t last = span.to ? frameAt(*span.to) : chunk.frameCount();
        if (last > first) {
            AudioChunk piece = chunk.slice(int(first), int(last - first));
            piece.setTime(before + (piece.time() - span.from));
            pieces.push_back(std::move(piece));
        }
        if (span.to)
            before += *span.to - span.from;
    }
    return pieces;
}

} // namespace nuvaro::recording
