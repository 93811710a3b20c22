#pragma once

#include "platform/media/AudioChunk.h"

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace nuvaro::platform::audio {
class NoiseSuppressor;
}

namespace nuvaro::recording {

// Cleans the microphone of one recording: every chunk is mixed to mono, run
// through a noise suppressor and copied back to each of its channels, in the
// chunk's own format and length. It suppresses steady noise (fans, hum,
// hiss), not other voices.
//
// The suppressor works on 10 ms frames (480 samples) and holds one frame
// back; a FIFO of one more frame lets every chunk come back whole whatever
// its length. Results therefore trail their input by a constant latency()
// (960 frames, 20 ms), and carry the input's time less it.
//
// The suppressor learns the noise as it goes and keeps its state from call
// to call: one isolator follows one microphone from start to end. Used on
// one thread at a time (the recording session's queue).
class VoiceIsolator {
public:
    using Time = std::chrono::nanoseconds;

    static constexpr int kSampleRate = 48000;
    // Chunks are mixed to mono in pieces of at most this many frames.
    static constexpr int kChunkFrames = 4096;
    static constexpr int kFrameSize = 480;
    static constexpr int kLatencyFrames = 2 * kFrameSize;

    // A new isolator; nullptr when the suppressor cannot be made (the
    // recording then keeps the raw microphone).
    static std::unique_ptr<VoiceIsolator> create();

    virtual ~VoiceIsolator();
    VoiceIsolator(const VoiceIsolator&) = delete;
    VoiceIsolator& operator=(const VoiceIsolator&) = delete;

    // How far results trail their input; the caller shifts its timeline by
    // the same amount.
    virtual Time latency() const;

    // The cleaned chunk: same format and frame count, every channel equal,
    // time = the input's time − latency(). Nothing for a chunk that is
    // invalid, empty, not 48 kHz or not float32; the isolator stays usable
    // and such a chunk leaves its state as it was.
    virtual std::optional<platform::media::AudioChunk> process(const platform::media::AudioChunk& chunk);

protected:
    // For stand-ins in tests that override process(): this base processes
    // nothing.
    VoiceIsolator();

private:
    explicit VoiceIsolator(std::unique_ptr<platform::audio::NoiseSuppressor> suppressor);
    void push(float sample);

    std::unique_ptr<platform::audio::NoiseSuppressor> m_suppressor;
    // The mono mix of the current piece.
    std::vector<float> m_pending;
    // The frame being filled for the suppressor, and how much of it is.
    std::vector<float> m_frame;
    int m_frameFill = 0;
    // Cleaned samples not handed out yet, from m_outputRead on.
    std::vector<float> m_output;
    std::size_t m_outputRead = 0;
};

} // namespace nuvaro::recording
