#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace nuvaro::platform::media {

enum class SampleFormat { Float32, Int16 };

// The layout of interleaved samples: rate, channel count and sample type.
struct AudioFormat {
    int sampleRate = 48000;
    int channels = 2;
    SampleFormat sampleFormat = SampleFormat::Float32;

    // 1..8 channels at 1 Hz to 768 kHz.
    bool isValid() const { return sampleRate > 0 && sampleRate <= 768000 && channels > 0 && channels <= 8; }
    int bytesPerSample() const { return sampleFormat == SampleFormat::Float32 ? 4 : 2; }
    int bytesPerFrame() const { return bytesPerSample() * channels; }
    friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

// A run of interleaved audio frames (one sample per channel each) with the
// time of its first frame. A value type over a shared buffer: copies are
// cheap and share the samples, which are read-only once shared.
class AudioChunk {
public:
    using Time = std::chrono::nanoseconds;

    // An empty chunk (isValid() false).
    AudioChunk() = default;

    // `frameCount` frames of silence in `format`, writable through
    // mutableFloatSamples() / mutableInt16Samples() until shared.
    // Invalid for an invalid format or a negative count.
    static AudioChunk silence(AudioFormat format, int frameCount, Time time);

    // A chunk holding a copy of `samples` (interleaved, a whole number of
    // frames). Invalid when the count is not a multiple of `channels`.
    static AudioChunk fromFloat(int sampleRate, int channels, std::span<const float> samples, Time time);
    static AudioChunk fromInt16(int sampleRate, int channels, std::span<const std::int16_t> samples, Time time);

    bool isValid() const { return m_bytes != nullptr; }
    const AudioFormat& format() const { return m_format; }
    int sampleRate() const { return m_format.sampleRate; }
    int channels() const { return m_format.channels; }
    SampleFormat sampleFormat() const { return m_format.sampleFormat; }
    int frameCount() const { return m_frames; }
    Time time() const { return m_time; }
    void setTime(Time time) { m_time = time; }
    // frameCount() / sampleRate(), rounded down to whole nanoseconds.
    Time duration() const;

    // The first `frameCount` frames (all when more), sharing the samples.
    AudioChunk prefix(int frameCount) const;
    // Frames [first, first + frameCount) clamped to the chunk, copied, with
    // the time of `first` (the chunk's time plus first / sampleRate()).
    AudioChunk slice(int first, int frameCount) const;

    // The interleaved samples; empty when the chunk holds the other type.
    std::span<const float> floatSamples() const;
    std::span<const std::int16_t> int16Samples() const;
    std::span<float> mutableFloatSamples();
    std::span<std::int16_t> mutableInt16Samples();

    // The raw interleaved bytes (frameCount() * format().bytesPerFrame()).
    const std::uint8_t* bytes() const { return m_bytes ? m_bytes->data() : nullptr; }

private:
    std::shared_ptr<std::vector<std::uint8_t>> m_bytes;
    AudioFormat m_format;
    int m_frames = 0;
    Time m_time{};
};

} // namespace nuvaro::platform::media
