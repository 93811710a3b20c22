#pragma once

#include "platform/media/AudioChunk.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace nuvaro::recording {

// Mixes the audio sources of a recording (the microphone and the system's
// output) into one stream for the live preview: interleaved stereo float32
// at 48 kHz on a common time axis, handed out as it becomes final.
//
// Frame positions count 1/48000 s from `origin`; a chunk lands where its
// recording time says, rounded to the nearest frame (halves away from
// zero). Sources are summed with equal weight; only the emitted samples are
// clipped to ±1. A frame is emitted once every source has delivered past
// it, or once the leading source is more than maxLag ahead of it; whatever a
// lagging source brings later for an emitted frame is lost. Frames no source
// delivered are silence.
//
// A chunk that starts more than kMaxGap past the first frame not yet
// emitted (both sources stalled, one came back with a later clock) does not
// make the mixer fill the gap: it flushes what it holds, restarts its grid
// at that chunk and writes one log line.
//
// Accepted input: 48 kHz, float32 or int16 (scaled by 1/32767), any channel
// count; mono is copied to both sides and channels past the second are
// ignored. Anything else is ignored and does not move its source's end.
//
// Not thread-safe: every call comes from the recording session's queue.
class LiveAudioMixer {
public:
    using Time = std::chrono::nanoseconds;

    static constexpr int kSampleRate = 48000;
    static constexpr Time kMaxGap = std::chrono::seconds(10);

    // `sources` not negative; maxLag in seconds (truncated to whole frames).
    LiveAudioMixer(Time origin, int sources, double maxLagSeconds = 0.3);

    // Mixes `chunk`, recorded at `time`, in for `source`; returns the chunks
    // that became final (none, one, or two around a restart), in order.
    std::vector<platform::media::AudioChunk> add(const platform::media::AudioChunk& chunk, Time time, int source);

    // Everything delivered and not yet emitted, silence included, as one
    // chunk; nothing when there is none (a second flush()).
    std::optional<platform::media::AudioChunk> flush();

    // `chunk` as interleaved stereo floats (left, right); nothing for a
    // chunk the mixer does not take.
    static std::optional<std::vector<float>> stereoFloats(const platform::media::AudioChunk& chunk);

    // The frame position of each source's end: one past the last frame it
    // delivered.
    const std::vector<std::int64_t>& ends() const { return m_ends; }
    // Frames emitted so far, counting the skipped gaps.
    std::int64_t baseFrame() const { return m_baseFrame; }

private:
    std::int64_t frameOf(Time time) const;
    Time timeOf(std::int64_t frame) const;
    std::optional<platform::media::AudioChunk> emit(std::int64_t upTo);

    const Time m_origin;
    const std::int64_t m_maxLagFrames;
    // Interleaved sums from m_baseFrame on.
    std::vector<float> m_pending;
    std::int64_t m_baseFrame = 0;
    std::vector<std::int64_t> m_ends;
};

} // namespace nuvaro::recording
