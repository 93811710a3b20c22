/*
 * Measures the level of audio chunks and turns levels and times into one-time silence and recovery
 * events. hear() only moves two marks, the last sound and the last loud sound; check() compares
 * them with the current time and flips m_silenceReported, so an event isn't returned again on the
 * next tick.
 */
#include "recording/MicLevelWatch.h"

#include <algorithm>
#include <cmath>

namespace nuvaro::recording {

using platform::media::AudioChunk;
using platform::media::SampleFormat;

namespace {

// Divides by the sample count, so callers must rule out an empty span.
template <typename Sample>
double meanSquare(std::span<const Sample> samples, double scale)
{
    double sum = 0.0;
    for (const Sample sample : samples) {
        const double value = static_cast<double>(sample) * scale;
        sum += value * value;
    }
    return sum / static_cast<double>(samples.size());
}

} // namespace

float MicLevelWatch::dBFS(const AudioChunk& chunk)
{
    constexpr float kFloor = -160.0f;
    double square = 0.0;
    if (chunk.sampleFormat() == SampleFormat::Float32) {
        const auto samples = chunk.floatSamples();
        if (samples.empty())
            return kFloor;
        square = meanSquare(samples, 1.0);
    } else {
        const auto samples = chunk.int16Samples();
        if (samples.empty())
            return kFloor;
        square = meanSquare(samples, 1.0 / 32767.0);
    }
    const double rms = std::sqrt(square);
    // A NaN sample makes the level NaN; it counts as silence, not as sound.
    if (std::isnan(rms))
        return kFloor;
    // An RMS of 0.1 gives −20 dB. The lower bound of 1e-8 gives −160, the same as kFloor, and
    // keeps log10 away from zero.
    return static_cast<float>(20.0 * std::log10(std::max(rms, 1e-8)));
}

void MicLevelWatch::start(Time now)
{
    m_started = true;
    m_paused = false;
    m_lastSound = now;
    m_lastLoud.reset();
    m_silenceReported = false;
}

void MicLevelWatch::hear(float level, Time now)
{
    if (!m_started || m_paused)
        return;
    if (level > kSilenceDB)
        m_lastSound = now;
    if (level > kRecoveryDB)
        m_lastLoud = now;
}

MicLevelWatch::Change MicLevelWatch::check(Time now)
{
    if (!m_started || m_paused)
        return Change::None;
    if (m_silenceReported) {
        // A loud chunk at 10.0 s still counts at 10.25 s, but not at 10.5 s.
        if (m_lastLoud && now - *m_lastLoud < kRecoveryWindow) {
            m_silenceReported = false;
            return Change::Ok;
        }
        return Change::None;
    }
    if (now - m_lastSound >= kSilence) {
        m_silenceReported = true;
        return Change::Silent;
    }
    return Change::None;
}

void MicLevelWatch::pause()
{
    m_paused = true;
}

void MicLevelWatch::resume(Time now)
{
    m_paused = false;
    // Without this, a pause of four seconds or more would be reported as silence at the next
    // check.
    m_lastSound = now;
    m_lastLoud.reset();
}

} // namespace nuvaro::recording
