#include "recording/VoiceIsolator.h"

#include "support/SpeechFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace std::chrono_literals;
using nuvaro::platform::media::AudioChunk;
using nuvaro::recording::VoiceIsolator;

namespace {

// Loud noise whose strength swells and fades, so that the suppressor keeps
// most of it and a delay shows in the correlation.
std::vector<float> swellingNoise(int frames, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    std::vector<float> out(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i)
        out[i] = noise(random) * (0.5f + 0.5f * std::sin(i * 0.001f));
    return out;
}

// Mono samples as `channels` channels: channel c carries the signal times (c + 1).
AudioChunk spread(const std::vector<float>& mono, int channels, std::chrono::nanoseconds time)
{
    std::vector<float> samples;
    for (const float s : mono)
        for (int c = 0; c < channels; ++c)
            samples.push_back(s * static_cast<float>(c + 1));
    return AudioChunk::fromFloat(48000, channels, samples, time);
}

// Runs `signal` through `isolator` in pieces of the given sizes (the last
// one repeated), returning the first channel of everything that came back.
std::vector<float> isolate(VoiceIsolator& isolator, const std::vector<float>& signal, std::vector<int> pieces)
{
    std::vector<float> out;
    std::size_t at = 0;
    for (std::size_t p = 0; at < signal.size(); p = std::min(p + 1, pieces.size() - 1)) {
        const std::size_t n = std::min<std::size_t>(pieces[p], signal.size() - at);
        const std::vector<float> piece(signal.begin() + at, signal.begin() + at + n);
        const std::optional<AudioChunk> cleaned = isolator.process(spread(piece, 1, 0ns));
        if (!cleaned || cleaned->frameCount() != static_cast<int>(n))
            return {};
        const auto samples = cleaned->floatSamples();
        out.insert(out.end(), samples.begin(), samples.end());
        at += n;
    }
    return out;
}

double energy(const std::vector<float>& samples, std::size_t from, std::size_t to)
{
    double sum = 0;
    for (std::size_t i = from; i < to && i < samples.size(); ++i)
        sum += double(samples[i]) * samples[i];
    return sum;
}

} // namespace

TEST(VoiceIsolator, KeepsFormatLengthAndChannelsAndShiftsTime)
{
    for (const int channels : {1, 2, 3}) {
        SCOPED_TRACE(channels);
        std::unique_ptr<VoiceIsolator> isolator = VoiceIsolator::create();
        ASSERT_TRUE(isolator);
        EXPECT_EQ(isolator->latency(), 20ms);
        const AudioChunk input = spread(swellingNoise(1024, 1), channels, 7s);
        const std::optional<AudioChunk> out = isolator->process(input);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->format(), input.format());
        EXPECT_EQ(out->frameCount(), 1024);
        EXPECT_EQ(out->time(), 7s - isolator->latency());
        const auto samples = out->floatSamples();
        for (std::size_t i = 0; i < samples.size(); i += channels)
            for (int c = 1; c < channels; ++c)
                ASSERT_EQ(samples[i + c], samples[i]) << "frame " << i / channels;
    }
}

TEST(VoiceIsolator, ChunksComeBackWholeAndLateByItsLatency)
{
    const std::vector<float> signal = swellingNoise(48000, 2);

    // A chunk of 10,000 frames in one call, against the same signal in
    // pieces that never line up with the suppressor's frames.
    std::unique_ptr<VoiceIsolator> whole = VoiceIsolator::create();
    std::unique_ptr<VoiceIsolator> pieces = VoiceIsolator::create();
    ASSERT_TRUE(whole && pieces);
    const std::vector<float> once = isolate(*whole, signal, {10000});
    ASSERT_EQ(once.size(), signal.size());
    EXPECT_EQ(isolate(*pieces, signal, {1000, 333, 4096, 1, 4571, 17}), once);

    // The output follows the input exactly latency() later.
    int best = -1;
    double bestScore = 0;
    for (int lag = 0; lag < 2000; ++lag) {
        double score = 0;
        for (std::size_t i = 4000; i + lag < signal.size(); ++i)
            score += double(signal[i]) * once[i + lag];
        if (best < 0 || score > bestScore) {
            best = lag;
            bestScore = score;
        }
    }
    EXPECT_EQ(best, VoiceIsolator::kLatencyFrames);
}

TEST(VoiceIsolator, RefusesOtherFormatsAndStaysUsable)
{
    std::unique_ptr<VoiceIsolator> isolator = VoiceIsolator::create();
    ASSERT_TRUE(isolator);
    const std::vector<float> noise = swellingNoise(960, 3);
    std::vector<std::int16_t> int16s(noise.size());
    const struct {
        const char* what;
        AudioChunk chunk;
    } refused[] = {
        {"44.1 kHz", AudioChunk::fromFloat(44100, 1, noise, 0ns)},
        {"int16", AudioChunk::fromInt16(48000, 1, int16s, 0ns)},
        {"no chunk", AudioChunk{}},
        {"no frames", AudioChunk::fromFloat(48000, 2, std::vector<float>{}, 0ns)},
    };
    for (const auto& row : refused)
        EXPECT_FALSE(isolator->process(row.chunk)) << row.what;

    // The refusals left its state as it was: it cleans like a new one.
    std::unique_ptr<VoiceIsolator> fresh = VoiceIsolator::create();
    const std::vector<float> signal = swellingNoise(4800, 4);
    EXPECT_EQ(isolate(*isolator, signal, {960}), isolate(*fresh, signal, {960}));
}

TEST(VoiceIsolator, ImprovesSpeechInNoise)
{
    const std::vector<float> voice = nuvaro::test::speechSamples(
        QStringLiteral("The quarterly report is ready. Please check the numbers before the meeting on Friday."));
    ASSERT_GT(voice.size(), 48000u) << "espeak-ng made no speech";

    // One second of noise alone first, as a room sounds before one speaks,
    // then the speech in the same steady white noise.
    std::vector<float> clean(48000, 0.0f);
    clean.insert(clean.end(), voice.begin(), voice.end());
    std::mt19937 random(5);
    std::normal_distribution<float> hiss(0.0f, 0.03f);
    std::vector<float> noisy(clean.size());
    for (std::size_t i = 0; i < clean.size(); ++i)
        noisy[i] = clean[i] + hiss(random);

    std::unique_ptr<VoiceIsolator> isolator = VoiceIsolator::create();
    ASSERT_TRUE(isolator);
    const std::vector<float> cleaned = isolate(*isolator, noisy, {960});
    ASSERT_EQ(cleaned.size(), noisy.size());

    // The ratio of the clean speech to what differs from it, over the
    // speech, with the output moved back by the latency.
    const std::size_t lag = VoiceIsolator::kLatencyFrames;
    double inputError = 0;
    double outputError = 0;
    for (std::size_t i = 48000; i + lag < clean.size(); ++i) {
        inputError += std::pow(double(noisy[i]) - clean[i], 2);
        outputError += std::pow(double(cleaned[i + lag]) - clean[i], 2);
    }
    const double speech = energy(clean, 48000, clean.size() - lag);
    const double before = 10 * std::log10(speech / inputError);
    const double after = 10 * std::log10(speech / outputError);
    EXPECT_GT(after, before + 3.0) << "SNR before " << before << " dB, after " << after << " dB";
}
