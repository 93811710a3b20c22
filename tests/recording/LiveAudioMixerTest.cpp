/*
 * Feeds chunks with known levels to the live mixer and compares what comes out, and after which
 * step, with tables worked out by hand. Each Row lists the steps for a new two-source mixer, the
 * chunks expected from it, the levels inside them and the final end of each source. Positions are
 * frames at 48000 Hz counted from a fixed origin. One loop plays all the rows, and a separate test
 * checks that a long gap is logged only once.
 */
#include "recording/LiveAudioMixer.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using nuvaro::platform::media::AudioChunk;
using nuvaro::recording::LiveAudioMixer;
using Time = std::chrono::nanoseconds;

namespace {

// Not zero, so a mixer that took chunk times as already relative to the origin would fail.
constexpr Time kOrigin = 5s;

// The time of frame `n` (nearest nanosecond: 1024 frames is no whole number of them).
Time frame(double n)
{
    return Time(std::llround(n * 1e9 / 48000.0));
}

AudioChunk stereo(int frames, float left, float right, int rate = 48000)
{
    std::vector<float> samples;
    for (int i = 0; i < frames; ++i) {
        samples.push_back(left);
        samples.push_back(right);
    }
    // The chunk's own time is left at its default, because add() is given the time separately.
    return AudioChunk::fromFloat(rate, 2, samples, {});
}

// Puts two levels into one chunk, so a row can tell which part of it was dropped.
AudioChunk join(const AudioChunk& a, const AudioChunk& b)
{
    std::vector<float> samples(a.floatSamples().begin(), a.floatSamples().end());
    samples.insert(samples.end(), b.floatSamples().begin(), b.floatSamples().end());
    return AudioChunk::fromFloat(48000, 2, samples, {});
}

struct Step {
    // The value -1 means flush only together with an invalid chunk. With a valid one it is passed
    // to add() as a source index, which one row relies on.
    int source = 0; // -1: flush()
    Time at{};      // after the origin
    AudioChunk chunk;
};

Step flushStep()
{
    return {-1, {}, {}};
}

struct Emitted {
    int step = 0; // the step that returned it
    // Counted in frames from the origin, not from the previous chunk.
    std::int64_t start = 0;
    int frames = 0;
    friend bool operator==(const Emitted&, const Emitted&) = default;
};

// A stretch of equal frames in everything emitted, in order.
struct Stretch {
    int frames = 0;
    float left = 0;
    float right = 0;
};

struct Row {
    std::string what;
    std::vector<Step> steps;
    std::vector<Emitted> emitted;
    std::vector<Stretch> runs;
    // Where each source's audio ends, in frames from the origin; 0 for a source that delivered
    // nothing usable.
    std::vector<std::int64_t> ends;
};

std::string describe(const std::vector<Emitted>& list)
{
    std::string text;
    for (const Emitted& e : list)
        text += "[step " + std::to_string(e.step) + ": " + std::to_string(e.start) + "+" + std::to_string(e.frames) + "] ";
    return text;
}

// The microphone alone, 1024-frame chunks from the origin.
Row microphoneOnly()
{
    // The second source stays silent, so waiting for it would hold the mix back forever. Output is
    // instead released up to 14400 frames, or 0.3 s, behind the furthest end.
    Row row{"only the microphone delivers: the mix trails it by 0.3 s", {}, {}, {{20 * 1024, 0.1f, 0.1f}}, {}};
    for (int k = 0; k < 20; ++k)
        row.steps.push_back({0, frame(1024.0 * k), stereo(1024, 0.1f, 0.1f)});
    row.steps.push_back(flushStep());
    // Steps count from 0, so step 14 is the fifteenth chunk and ends at 15 * 1024 = 15360. Before
    // it, less than 14400 frames are held and nothing comes out.
    row.emitted.push_back({14, 0, 960}); // end 15360 is 960 past the 14400 allowed
    for (int k = 15; k < 20; ++k)
        row.emitted.push_back({k, 960 + 1024 * (k - 15), 1024});
    // The flush releases what the delay still holds, the frames from 6080 to 20480.
    row.emitted.push_back({20, 20 * 1024 - 14400, 14400});
    row.ends = {20 * 1024, 0};
    return row;
}

// Output reaches to the earlier of the two ends or to 14400 frames behind the later one, whichever
// is further. In the late-frames row, a chunk at 900 with 200 frames loses the 124 already emitted
// and leaves 76 to mix. In the 9 s row the later end is 433024, so 418624 frames come out, mostly
// silence, and the rest stays held because nothing flushes it.
std::vector<Row> rows()
{
    // 172800000 frames. The jump to this point releases the 1024 held frames at their old
    // position, and the next output starts here with no silence in between.
    constexpr double kHour = 3600.0 * 48000;
    // In the format row, int16 32767 has to become exactly 1.0: 0.3 - 1.0 gives the -0.7 on the
    // right, while dividing by 32768 would give -0.69997 and miss the tolerance. The left sum of
    // 1.3 is clipped to 1.0. Of three channels the first two are kept.
    return {
        {"both sources from the origin: the sum, once both delivered",
         {{0, 0ns, stereo(1024, 0.25f, -0.1f)}, {1, 0ns, stereo(1024, 0.5f, 0.2f)}},
         {{1, 0, 1024}},
         {{1024, 0.75f, 0.1f}},
         {1024, 1024}},
        microphoneOnly(),
        {"frames before what was emitted are dropped; the source's end still grows",
         {{0, 0ns, stereo(1024, 0.1f, 0.1f)},
          {1, 0ns, stereo(1024, 0.1f, 0.1f)},
          {1, frame(256), stereo(512, 0.5f, 0.5f)},
          {1, frame(900), stereo(200, 0.5f, 0.5f)},
          {0, frame(1024), stereo(100, 0.1f, 0.1f)},
          flushStep()},
         {{1, 0, 1024}, {4, 1024, 76}, {5, 1100, 24}},
         {{1024, 0.2f, 0.2f}, {76, 0.6f, 0.6f}, {24, 0.1f, 0.1f}},
         {1124, 1100}},
        {"frames before the origin are dropped",
         {{0, -frame(10), join(stereo(10, 0.9f, 0.9f), stereo(90, 0.1f, 0.1f))}, flushStep()},
         {{1, 0, 90}},
         {{90, 0.1f, 0.1f}},
         {90, 0}},
        {"half frames round away from zero (+1.5 -> 2, -1.5 -> -2)",
         {{0, frame(1.5), stereo(4, 0.5f, 0.5f)}, {1, -frame(1.5), stereo(4, 0.25f, 0.25f)}, flushStep()},
         {{1, 0, 2}, {2, 2, 4}},
         {{2, 0.25f, 0.25f}, {4, 0.5f, 0.5f}},
         {6, 2}},
        {"mono, int16 and extra channels become stereo",
         {{0, 0ns, AudioChunk::fromFloat(48000, 1, std::vector<float>{0.3f, -0.3f}, {})},
          {1, 0ns, AudioChunk::fromInt16(48000, 2, std::vector<std::int16_t>{32767, -32767, -32767, 32767}, {})},
          {0, frame(2), AudioChunk::fromFloat(48000, 3, std::vector<float>{0.1f, 0.2f, 0.9f}, {})},
          flushStep()},
         {{1, 0, 2}, {3, 2, 1}},
         {{1, 1.0f, -0.7f}, {1, -1.0f, 0.7f}, {1, 0.1f, 0.2f}},
         {3, 2}},
        {"a 44.1 kHz chunk is refused and moves no end",
         {{0, 0ns, stereo(441, 0.5f, 0.5f, 44100)}, flushStep()},
         {},
         {},
         {0, 0}},
        {"sums are clipped to full scale",
         {{0, 0ns, stereo(8, 0.8f, -0.8f)}, {1, 0ns, stereo(8, 0.7f, -0.7f)}},
         {{1, 0, 8}},
         {{8, 1.0f, -1.0f}},
         {8, 8}},
        {"flush gives what is held, silence included, once",
         {{0, 0ns, stereo(100, 0.1f, 0.1f)}, {1, frame(150), stereo(50, 0.2f, 0.2f)}, flushStep(), flushStep()},
         {{1, 0, 100}, {2, 100, 100}},
         {{100, 0.1f, 0.1f}, {50, 0.0f, 0.0f}, {50, 0.2f, 0.2f}},
         {100, 200}},
        {"a source index outside the sources is ignored",
         {{2, 0ns, stereo(100, 0.1f, 0.1f)}, {-1, 0ns, stereo(100, 0.1f, 0.1f)}, flushStep()},
         {},
         {},
         {0, 0}},
        {"a gap under 10 s is filled with silence",
         {{0, 0ns, stereo(1024, 0.1f, 0.1f)}, {1, 9s, stereo(1024, 0.2f, 0.2f)}},
         {{1, 0, 9 * 48000 + 1024 - 14400}},
         {{1024, 0.1f, 0.1f}, {9 * 48000 - 14400, 0.0f, 0.0f}},
         {1024, 9 * 48000 + 1024}},
        {"a chunk an hour on flushes what is held and restarts the grid there",
         {{0, 0ns, stereo(1024, 0.1f, 0.1f)},
          {1, 0ns, stereo(1024, 0.1f, 0.1f)},
          {0, frame(1024), stereo(1024, 0.3f, 0.3f)},
          {0, frame(kHour), stereo(1024, 0.4f, 0.4f)},
          {1, frame(kHour), stereo(1024, 0.5f, 0.5f)}},
         {{1, 0, 1024}, {3, 1024, 1024}, {4, static_cast<std::int64_t>(kHour), 1024}},
         {{1024, 0.2f, 0.2f}, {1024, 0.3f, 0.3f}, {1024, 0.9f, 0.9f}},
         {static_cast<std::int64_t>(kHour) + 1024, static_cast<std::int64_t>(kHour) + 1024}},
    };
}

} // namespace

TEST(LiveAudioMixer, MixesOnOneTimeline)
{
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.what);
        LiveAudioMixer mixer(kOrigin, 2);
        std::vector<Emitted> emitted;
        std::vector<float> samples;
        for (std::size_t s = 0; s < row.steps.size(); ++s) {
            const Step& step = row.steps[s];
            std::vector<AudioChunk> out;
            // Testing the chunk as well keeps the row with source index -1 going through add().
            if (step.source == -1 && !step.chunk.isValid()) {
                if (std::optional<AudioChunk> last = mixer.flush())
                    out.push_back(*last);
            } else {
                out = mixer.add(step.chunk, kOrigin + step.at, step.source);
            }
            for (const AudioChunk& chunk : out) {
                ASSERT_EQ(chunk.sampleRate(), 48000);
                ASSERT_EQ(chunk.channels(), 2);
                ASSERT_EQ(chunk.sampleFormat(), nuvaro::platform::media::SampleFormat::Float32);
                const std::int64_t start = std::llround(double((chunk.time() - kOrigin).count()) * 48000 / 1e9);
                // The time must be the rounded time of a whole frame. Adding up rounded chunk
                // lengths would drift away from it, since 1024 frames are not a whole number of
                // nanoseconds.
                EXPECT_EQ(chunk.time(), kOrigin + frame(double(start)));
                emitted.push_back({int(s), start, chunk.frameCount()});
                samples.insert(samples.end(), chunk.floatSamples().begin(), chunk.floatSamples().end());
            }
        }
        EXPECT_EQ(emitted, row.emitted) << describe(emitted);
        std::size_t at = 0;
        for (const Stretch& run : row.runs) {
            // Stops at the end of the samples, so a short result cannot be read past its end; the
            // comparison of emitted chunks above reports the shortfall.
            for (int i = 0; i < run.frames && at + 1 < samples.size(); ++i, at += 2) {
                ASSERT_NEAR(samples[at], run.left, 1e-6) << "frame " << at / 2;
                ASSERT_NEAR(samples[at + 1], run.right, 1e-6) << "frame " << at / 2;
            }
        }
        // Catches samples beyond the listed stretches.
        EXPECT_EQ(at, samples.size());
        EXPECT_EQ(mixer.ends(), row.ends);
    }
}

TEST(LiveAudioMixer, RestartAfterAGapIsLoggedOnce)
{
    nuvaro::test::LogCapture log;
    LiveAudioMixer mixer(kOrigin, 2);
    mixer.add(stereo(1024, 0.1f, 0.1f), kOrigin, 0);
    mixer.add(stereo(1024, 0.1f, 0.1f), kOrigin + 1h, 0);
    // Follows directly on the chunk before it, so it is no new gap.
    mixer.add(stereo(1024, 0.1f, 0.1f), kOrigin + 1h + frame(1024), 0);
    // The other source arrives at the restarted grid's beginning. It had delivered nothing until
    // now, but the restart holds for both sources and must not be logged again.
    mixer.add(stereo(1024, 0.1f, 0.1f), kOrigin + 1h, 1);
    const QStringList lines = log.messages(QStringLiteral("recording"));
    // Fatal, because first() needs a line to return.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().startsWith(QStringLiteral("[RodediVodedazu] Live audio mixer: 3600.0 s without audio")))
        << lines.first().toStdString();
}
