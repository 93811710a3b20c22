/*
 * Mixing is done by position: add() turns a chunk's time into a frame position and adds its
 * samples into m_sums, whose first frame stands at m_taken. Each input's cursor records how far it
 * has reached, moved on by add() or assumeSilentBefore(). takeReady() clamps and removes the part
 * that no open input can still add to, then moves m_taken by the same amount. An open input that
 * has not started holds everything back until it gets audio, is assumed silent or is ended.
 */
#include "recording/MixTimeline.h"

#include <algorithm>
#include <limits>

namespace nuvaro::recording {

using platform::media::AudioChunk;
using platform::media::AudioFormat;
using platform::media::SampleFormat;

MixTimeline::MixTimeline(int inputs, int sampleRate, int channels)
    : m_format{sampleRate, channels, SampleFormat::Int16}
    , m_jitterFrames(std::int64_t(sampleRate) * kJitter.count() / 1000)
    , m_inputs(std::size_t(std::max(inputs, 0)))
{
}

bool MixTimeline::add(int input, const AudioChunk& chunk)
{
    if (input < 0 || std::size_t(input) >= m_inputs.size() || !chunk.isValid() || chunk.format() != m_format)
        return false;
    Input& in = m_inputs[std::size_t(input)];
    if (in.ended)
        return false;
    std::int64_t at = positionOf(chunk.time());
    // At 48,000 Hz the 2 ms tolerance is 96 frames: with the cursor at 1,000, a chunk for 1,050 is
    // laid at 1,000, while one for 1,096 keeps its place and leaves 96 silent frames.
    if (in.started && at < in.cursor + m_jitterFrames)
        at = in.cursor; // jitter, or audio that would mix over this input's own

    const auto samples = chunk.int16Samples();
    const int channels = m_format.channels;
    std::int64_t skip = 0; // frames that fall before what is already taken
    if (at < m_taken)
        skip = std::min<std::int64_t>(m_taken - at, chunk.frameCount());
    const std::int64_t first = at + skip;
    const std::int64_t end = at + chunk.frameCount();
    // Checked before the cursor or the buffer changes, so a refused chunk leaves its input as it
    // was.
    if (end - m_taken > std::int64_t(kMaxAhead.count()) * m_format.sampleRate)
        return false;
    in.cursor = std::max(in.cursor, end);
    in.started = true;
    // A chunk wholly before m_taken adds no samples, yet it counts as accepted and starts its
    // input.
    if (first >= end)
        return true;
    const std::size_t needed = std::size_t(end - m_taken) * channels;
    if (m_sums.size() < needed)
        m_sums.resize(needed, 0);
    std::int32_t* into = m_sums.data() + std::size_t(first - m_taken) * channels;
    const std::int16_t* from = samples.data() + std::size_t(skip) * channels;
    const std::size_t count = std::size_t(end - first) * channels;
    for (std::size_t i = 0; i < count; ++i)
        into[i] += from[i];
    return true;
}

std::int64_t MixTimeline::positionOf(std::chrono::nanoseconds time) const
{
    // Rounded to the nearest sample; 128-bit so that no time overflows.
    const __int128 scaled = __int128(time.count()) * m_format.sampleRate;
    const __int128 rounded = (scaled >= 0 ? scaled + 500'000'000 : scaled - 500'000'000) / 1'000'000'000;
    // Half the range leaves room for the frame counts and the jitter that callers add.
    return std::int64_t(std::clamp<__int128>(rounded, std::numeric_limits<std::int64_t>::min() / 2,
                                             std::numeric_limits<std::int64_t>::max() / 2));
}

void MixTimeline::assumeSilentBefore(std::chrono::nanoseconds time)
{
    const std::int64_t at = positionOf(time);
    for (Input& in : m_inputs) {
        if (!in.ended && at > in.cursor) {
            in.cursor = at;
            in.started = true;
        }
    }
}

void MixTimeline::end(int input)
{
    if (input >= 0 && std::size_t(input) < m_inputs.size())
        m_inputs[std::size_t(input)].ended = true;
}

AudioChunk MixTimeline::takeReady()
{
    const int channels = m_format.channels;
    // assumeSilentBefore() can move cursors beyond the summed audio, so the end of m_sums also
    // limits what is ready.
    std::int64_t ready = m_taken + std::int64_t(m_sums.size() / channels);
    for (const Input& in : m_inputs) {
        if (!in.ended)
            ready = std::min(ready, in.started ? in.cursor : m_taken);
    }
    const std::int64_t frames = std::max<std::int64_t>(ready - m_taken, 0);
    const auto time = std::chrono::nanoseconds(m_taken * 1'000'000'000 / m_format.sampleRate);
    AudioChunk out = AudioChunk::silence(m_format, int(frames), time);
    if (frames == 0)
        return out;
    const std::size_t count = std::size_t(frames) * channels;
    std::int16_t* to = out.mutableInt16Samples().data();
    for (std::size_t i = 0; i < count; ++i)
        to[i] = std::int16_t(std::clamp<std::int32_t>(m_sums[i], std::numeric_limits<std::int16_t>::min(),
                                                      std::numeric_limits<std::int16_t>::max()));
    m_sums.erase(m_sums.begin(), m_sums.begin() + std::ptrdiff_t(count));
    m_taken = ready;
    return out;
}

} // namespace nuvaro::recording
