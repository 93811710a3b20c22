/*
 * Passes a mono mix of the microphone through the noise suppressor in fixed frames, and hands back
 * as many samples as came in. process() mixes a piece of the chunk, push() collects the samples
 * into frames and appends each cleaned frame to a FIFO, and process() then reads the piece's
 * length from that FIFO. A part-filled frame and unread output carry over to the next call, so
 * chunks must come in order and from one stream.
 */
#include "recording/VoiceIsolator.h"

#include "platform/audio/NoiseSuppressor.h"

#include <algorithm>

namespace nuvaro::recording {

using platform::audio::NoiseSuppressor;
using platform::media::AudioChunk;
using platform::media::SampleFormat;

std::unique_ptr<VoiceIsolator> VoiceIsolator::create()
{
    std::unique_ptr<NoiseSuppressor> suppressor = NoiseSuppressor::create(kSampleRate, kFrameSize);
    if (!suppressor)
        return nullptr;
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<VoiceIsolator>(new VoiceIsolator(std::move(suppressor)));
}

// Leaves m_suppressor null, which process() checks before it touches the empty buffers.
VoiceIsolator::VoiceIsolator() = default;

// The silence makes up what the suppressor's own delay lacks of kLatencyFrames: a delay of 480
// leaves 960 - 480 = 480 zeros. It reads m_suppressor, which is declared first and so already set;
// the parameter has been moved from by then.
VoiceIsolator::VoiceIsolator(std::unique_ptr<NoiseSuppressor> suppressor)
    : m_suppressor(std::move(suppressor)),
      m_pending(kChunkFrames),
      m_frame(kFrameSize),
      // One frame of silence ahead of the first cleaned one: with it the
      // FIFO always holds enough to hand back a whole chunk.
      m_output(kLatencyFrames - m_suppressor->delayFrames(), 0.0f)
{
}

// Defined here because deleting the suppressor needs its full type, which the header only
// forward-declares.
VoiceIsolator::~VoiceIsolator() = default;

VoiceIsolator::Time VoiceIsolator::latency() const
{
    // Widened first, as 960 * 1,000,000,000 does not fit 32 bits; the result is 20,000,000 ns.
    return Time(static_cast<std::int64_t>(kLatencyFrames) * 1'000'000'000 / kSampleRate);
}

void VoiceIsolator::push(float sample)
{
    m_frame[m_frameFill++] = sample;
    if (m_frameFill < kFrameSize)
        return;
    m_frameFill = 0;
    m_suppressor->process(m_frame);
    // Drops the read samples only once they make up at least half the buffer, which keeps it from
    // growing without moving the rest for every frame.
    if (m_outputRead > 0 && m_outputRead * 2 >= m_output.size()) {
        m_output.erase(m_output.begin(), m_output.begin() + static_cast<std::ptrdiff_t>(m_outputRead));
        m_outputRead = 0;
    }
    m_output.insert(m_output.end(), m_frame.begin(), m_frame.end());
}

std::optional<AudioChunk> VoiceIsolator::process(const AudioChunk& chunk)
{
    if (!m_suppressor || !chunk.isValid() || chunk.sampleRate() != kSampleRate
        || chunk.sampleFormat() != SampleFormat::Float32 || chunk.frameCount() <= 0)
        return std::nullopt;
    const int channels = chunk.channels();
    const int frames = chunk.frameCount();
    const std::span<const float> in = chunk.floatSamples();
    AudioChunk out = AudioChunk::silence(chunk.format(), frames, chunk.time() - latency());
    const std::span<float> cleaned = out.mutableFloatSamples();
    // The last check before any state changes; the loops below index both spans by frame and
    // channel.
    if (in.size() != static_cast<std::size_t>(frames) * channels || cleaned.size() != in.size())
        return std::nullopt;

    // m_pending holds 4096 samples, so a chunk of 10000 frames goes through as 4096, 4096 and
    // 1808.
    for (int h = 0; h < frames; h += kChunkFrames) {
        const int n = std::min(frames - h, kChunkFrames);
        for (int i = 0; i < n; ++i) {
            const float* frame = in.data() + static_cast<std::size_t>(h + i) * channels;
            float sum = 0.0f;
            for (int c = 0; c < channels; ++c)
                sum += frame[c];
            m_pending[i] = sum / static_cast<float>(channels);
        }
        for (int i = 0; i < n; ++i)
            push(m_pending[i]);
        // The FIFO starts one frame ahead and grows by whole frames, so it
        // always covers what came in; the check only keeps a slip in bounds.
        for (int i = 0; i < n; ++i) {
            // With 480 zeros at the start, a first chunk of 1000 frames adds two cleaned frames,
            // making 1440; 1000 are read, 440 stay, and 40 inputs wait in m_frame. Unread plus
            // waiting samples come to 480 again after each piece.
            const float value = m_outputRead < m_output.size() ? m_output[m_outputRead++] : 0.0f;
            float* frame = cleaned.data() + static_cast<std::size_t>(h + i) * channels;
            std::fill(frame, frame + channels, value);
        }
    }
    return out;
}

} // namespace nuvaro::recording
