#include "platform/audio/NoiseSuppressor.h"

#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace nuvaro::platform::audio {

struct NoiseSuppressor::State {
    SpeexPreprocessState* speex = nullptr;
    std::vector<spx_int16_t> samples;
};

std::unique_ptr<NoiseSuppressor> NoiseSuppressor::create(int sampleRate, int frameSize)
{
    // speexdsp sizes its tables from these without checking them.
    if (sampleRate < 8000 || sampleRate > 192000 || frameSize < 64 || frameSize > 8192)
        return nullptr;
    SpeexPreprocessState* speex = speex_preprocess_state_init(frameSize, sampleRate);
    if (!speex)
        return nullptr;
    spx_int32_t on = 1;
    spx_int32_t off = 0;
    speex_preprocess_ctl(speex, SPEEX_PREPROCESS_SET_DENOISE, &on);
    // Level and reverberation are left as they come: the user's voice should
    // keep its own loudness, and the level watch measures the raw signal.
    speex_preprocess_ctl(speex, SPEEX_PREPROCESS_SET_AGC, &off);
    speex_preprocess_ctl(speex, SPEEX_PREPROCESS_SET_DEREVERB, &off);
    auto state = std::make_unique<State>(State{speex, std::vector<spx_int16_t>(static_cast<std::size_t>(frameSize))});
    return std::unique_ptr<NoiseSuppressor>(new NoiseSuppressor(std::move(state), frameSize));
}

NoiseSuppressor::NoiseSuppressor(std::unique_ptr<State> state, int frameSize)
    : m_state(std::move(state)), m_frameSize(frameSize)
{
}

NoiseSuppressor::~NoiseSuppressor()
{
    speex_preprocess_state_destroy(m_state->speex);
}

bool NoiseSuppressor::process(std::span<float> frame)
{
    if (frame.size() != static_cast<std::size_t>(m_frameSize))
        return false;
    // speexdsp works on 16-bit samples.
    for (std::size_t i = 0; i < frame.size(); ++i) {
        const float value = std::isnan(frame[i]) ? 0.0f : std::clamp(frame[i], -1.0f, 1.0f);
        m_state->samples[i] = static_cast<spx_int16_t>(std::lround(value * 32767.0f));
    }
    speex_preprocess_run(m_state->speex, m_state->samples.data());
    for (std::size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<float>(m_state->samples[i]) / 32767.0f;
    return true;
}

} // namespace nuvaro::platform::audio
