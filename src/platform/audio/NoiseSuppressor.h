#pragma once

#include <memory>
#include <span>

namespace nuvaro::platform::audio {

// speexdsp's noise suppressor on one mono stream, one frame of a fixed size
// at a time. It learns the noise as it goes, so one suppressor follows one
// stream from start to end.
//
// Its output is the input delayed by exactly one frame (the suppressor's
// overlap-add holds one frame back); delayFrames() says so to callers that
// keep time.
//
// One thread at a time.
class NoiseSuppressor {
public:
    // A suppressor for frames of `frameSize` samples at `sampleRate`;
    // nullptr when speexdsp refuses the sizes or cannot allocate.
    static std::unique_ptr<NoiseSuppressor> create(int sampleRate, int frameSize);

    ~NoiseSuppressor();
    NoiseSuppressor(const NoiseSuppressor&) = delete;
    NoiseSuppressor& operator=(const NoiseSuppressor&) = delete;

    int frameSize() const { return m_frameSize; }
    // How far the output trails the input, in samples: one frame.
    int delayFrames() const { return m_frameSize; }

    // Cleans one frame in place: frameSize() samples, full scale ±1 (values
    // beyond it are clipped, and a NaN counts as 0). False, with `frame` untouched, for a span of
    // another size.
    bool process(std::span<float> frame);

private:
    struct State;
    NoiseSuppressor(std::unique_ptr<State> state, int frameSize);

    std::unique_ptr<State> m_state;
    int m_frameSize;
};

} // namespace nuvaro::platform::audio
