#pragma once

#include "platform/media/AudioChunk.h"

#include <cstdint>
#include <vector>

namespace nuvaro::recording {

// Sums several audio inputs on one timeline by their times, with
// saturation: a sum beyond full scale clips, it never wraps around.
//
// Inputs and output are interleaved int16 at one rate and channel count.
// Sample position 0 is time 0; audio before it is dropped and time before an
// input's first audio is silence. Each input is laid down where its chunk's
// time says; a chunk within kJitter of where the input's previous one
// ended continues it seamlessly (times rounded to samples never open tiny
// gaps or overlaps), a later one leaves a gap of silence, an earlier one
// goes on at the input's end (an input never mixes over itself).
//
// Mixed audio becomes ready up to the point every input that has not ended
// has reached, so the buffer holds only how far the inputs run apart.
class MixTimeline {
public:
    static constexpr std::chrono::milliseconds kJitter{2};

    MixTimeline(int inputs, int sampleRate, int channels);

    // How far ahead of the mixed audio taken so far a chunk may reach. Audio
    // from a well-formed movie stays within its interleaving span (seconds);
    // a timestamp hours away must not make the mix hold hours of samples.
    static constexpr std::chrono::seconds kMaxAhead{60};

    // Lays `chunk` (the timeline's rate, channels and int16) down for
    // `input`. False for a chunk of another format, an unknown or ended
    // input, or one reaching more than kMaxAhead past what was taken; such a
    // chunk is not laid down.
    bool add(int input, const platform::media::AudioChunk& chunk);

    // No more audio will come from `input`.
    void end(int input);

    // Every open input is silent before `time`: audio that comes later for
    // that stretch is laid down after it. The mixdown calls this with its
    // reading position less the file's interleaving span, so that an input
    // with no audio for a long while cannot hold the whole mix in memory.
    void assumeSilentBefore(std::chrono::nanoseconds time);

    // The mixed audio that is final: from where the last take ended up to
    // where every open input has reached (everything once all have ended).
    // An empty chunk (frameCount() 0) when nothing is ready.
    platform::media::AudioChunk takeReady();

private:
    std::int64_t positionOf(std::chrono::nanoseconds time) const;

    struct Input {
        std::int64_t cursor = 0; // sample position where its audio so far ends
        bool started = false;
        bool ended = false;
    };

    const platform::media::AudioFormat m_format;
    const std::int64_t m_jitterFrames;
    std::vector<Input> m_inputs;
    std::int64_t m_taken = 0;        // sample position of m_sums' first frame
    std::vector<std::int32_t> m_sums; // interleaved, from m_taken on
};

} // namespace nuvaro::recording
