/*
 * Builds and cuts chunks of interleaved audio over a shared byte buffer. silence() is the one
 * place that allocates: the copying factories and slice() get a zeroed chunk from it and write
 * their samples over it. Bad input gives a chunk without a buffer, which isValid() reports, while
 * zero frames in a valid format give a valid, empty chunk.
 */
#include "platform/media/AudioChunk.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace nuvaro::platform::media {

AudioChunk AudioChunk::silence(AudioFormat format, int frameCount, Time time)
{
    // Keeps the byte size within int. Stereo Float32 has 8 bytes per frame, so at most 268,435,455
    // frames pass. The format is checked first, as the division needs a nonzero frame size.
    if (!format.isValid() || frameCount < 0 || frameCount > std::numeric_limits<int>::max() / format.bytesPerFrame())
        return {};
    AudioChunk chunk;
    chunk.m_bytes = std::make_shared<std::vector<std::uint8_t>>(
        static_cast<std::size_t>(frameCount) * format.bytesPerFrame(), std::uint8_t(0));
    chunk.m_format = format;
    chunk.m_frames = frameCount;
    chunk.m_time = time;
    return chunk;
}

namespace {

template <typename Sample>
AudioChunk copyOf(AudioFormat format, std::span<const Sample> samples, AudioChunk::Time time)
{
    // The frame limit keeps the cast to int below in range; silence() then applies the exact limit
    // for the format.
    if (!format.isValid() || samples.size() % format.channels != 0
        || samples.size() / format.channels > static_cast<std::size_t>(std::numeric_limits<int>::max() / 8))
        return {};
    AudioChunk chunk = AudioChunk::silence(format, static_cast<int>(samples.size() / format.channels), time);
    if (chunk.isValid() && !samples.empty())
        std::memcpy(const_cast<std::uint8_t*>(chunk.bytes()), samples.data(), samples.size_bytes());
    return chunk;
}

} // namespace

AudioChunk AudioChunk::fromFloat(int sampleRate, int channels, std::span<const float> samples, Time time)
{
    return copyOf(AudioFormat{sampleRate, channels, SampleFormat::Float32}, samples, time);
}

AudioChunk AudioChunk::fromInt16(int sampleRate, int channels, std::span<const std::int16_t> samples, Time time)
{
    return copyOf(AudioFormat{sampleRate, channels, SampleFormat::Int16}, samples, time);
}

AudioChunk::Time AudioChunk::duration() const
{
    if (!isValid())
        return Time::zero();
    // Multiplied in 64 bits before dividing: 1024 frames at 48 kHz give 21,333,333 ns.
    return Time(static_cast<std::int64_t>(m_frames) * 1'000'000'000 / m_format.sampleRate);
}

AudioChunk AudioChunk::prefix(int frameCount) const
{
    AudioChunk out = *this;
    if (frameCount >= 0 && frameCount < m_frames)
        out.m_frames = frameCount;
    return out;
}

AudioChunk AudioChunk::slice(int first, int frameCount) const
{
    if (!isValid())
        return {};
    // first is clamped before the count, so the second upper bound cannot be negative. From 1000
    // frames at 48 kHz, slice(900, 200) gives 100 frames, timed 18.75 ms after the chunk.
    first = std::clamp(first, 0, m_frames);
    frameCount = std::clamp(frameCount, 0, m_frames - first);
    const Time at = m_time + Time(std::int64_t(first) * 1'000'000'000 / m_format.sampleRate);
    AudioChunk out = silence(m_format, frameCount, at);
    const std::size_t bytes = std::size_t(frameCount) * m_format.bytesPerFrame();
    if (bytes > 0)
        std::memcpy(out.m_bytes->data(), m_bytes->data() + std::size_t(first) * m_format.bytesPerFrame(), bytes);
    return out;
}

std::span<const float> AudioChunk::floatSamples() const
{
    if (!isValid() || m_format.sampleFormat != SampleFormat::Float32)
        return {};
    return {reinterpret_cast<const float*>(m_bytes->data()), static_cast<std::size_t>(m_frames) * m_format.channels};
}

std::span<const std::int16_t> AudioChunk::int16Samples() const
{
    if (!isValid() || m_format.sampleFormat != SampleFormat::Int16)
        return {};
    return {reinterpret_cast<const std::int16_t*>(m_bytes->data()),
            static_cast<std::size_t>(m_frames) * m_format.channels};
}

// Writes go straight to the shared buffer and show in other copies and prefixes of this chunk.
std::span<float> AudioChunk::mutableFloatSamples()
{
    const auto samples = floatSamples();
    return {const_cast<float*>(samples.data()), samples.size()};
}

std::span<std::int16_t> AudioChunk::mutableInt16Samples()
{
    const auto samples = int16Samples();
    return {const_cast<std::int16_t*>(samples.data()), samples.size()};
}

} // namespace nuvaro::platform::media
