/*
 * Checks how MixTimeline lines up several inputs by their times and sums them into one stream of
 * 16-bit samples. Chunks go in through add, and takeReady hands out the mix as far as every input
 * is settled. An input that has neither ended nor been assumed silent holds the mix at the point
 * it has reached, so the tests end their inputs before taking what is left.
 */
#include "recording/MixTimeline.h"

#include <gtest/gtest.h>

#include <vector>

using namespace std::chrono_literals;
using nuvaro::platform::media::AudioChunk;
using nuvaro::recording::MixTimeline;

namespace {

// A mono chunk at 1 kHz (one frame per millisecond keeps positions readable).
AudioChunk mono(std::vector<std::int16_t> samples, std::chrono::nanoseconds time)
{
    return AudioChunk::fromInt16(1000, 1, samples, time);
}

std::vector<std::int16_t> samplesOf(const AudioChunk& chunk)
{
    const auto s = chunk.int16Samples();
    return {s.begin(), s.end()};
}

} // namespace

TEST(MixTimeline, SumsByTimeAndClipsInsteadOfWrapping)
{
    MixTimeline timeline(2, 1000, 1);
    ASSERT_TRUE(timeline.add(0, mono({30000, -30000, 20000, 100}, 0ms)));
    EXPECT_EQ(timeline.takeReady().frameCount(), 0); // input 1 has not spoken yet
    ASSERT_TRUE(timeline.add(1, mono({30000, -30000, -5000}, 0ms)));
    const AudioChunk first = timeline.takeReady();
    EXPECT_EQ(first.time(), 0ms);
    // The sums 60000 and -60000 stop at the int16 limits. Input 0's fourth sample, 100, stays
    // behind because input 1 reaches only 3 ms.
    EXPECT_EQ(samplesOf(first), (std::vector<std::int16_t>{32767, -32768, 15000}));

    // Input 1 starts again 2 ms after its end: a gap of silence; input 0
    // carries on. Both end: everything left comes out.
    ASSERT_TRUE(timeline.add(1, mono({7}, 5ms)));
    ASSERT_TRUE(timeline.add(0, mono({1, 1}, 4ms)));
    timeline.end(0);
    timeline.end(1);
    const AudioChunk rest = timeline.takeReady();
    EXPECT_EQ(rest.time(), 3ms);
    // Frame 3 is the 100 held back above, frame 4 is input 0's 1 over the gap, and frame 5 is 1 +
    // 7 = 8.
    EXPECT_EQ(samplesOf(rest), (std::vector<std::int16_t>{100, 1, 8}));
    EXPECT_EQ(timeline.takeReady().frameCount(), 0);
}

TEST(MixTimeline, PlacesChunksByTheirTimes)
{
    // At 48 kHz the jitter allowance is 96 frames (2 ms).
    const struct {
        const char* what;
        std::chrono::nanoseconds secondAt; // the second chunk of input 0 (the first covers 0..10 ms)
        int silentFrames;                  // expected silence between them
    } rows[] = {
        {"exactly where the last one ended", 10ms, 0},
        {"rounded a little late", 10ms + 20us, 0},
        {"within the jitter allowance", 11ms, 0},
        {"overlapping its own audio", 5ms, 0},
        {"after a real gap", 20ms, 480},
    };
    for (const auto& row : rows) {
        MixTimeline timeline(1, 48000, 1);
        // No sample is zero, so a zero in the mix can only be inserted silence.
        const std::vector<std::int16_t> tenMs(480, 1000);
        ASSERT_TRUE(timeline.add(0, AudioChunk::fromInt16(48000, 1, tenMs, 0ms)));
        ASSERT_TRUE(timeline.add(0, AudioChunk::fromInt16(48000, 1, tenMs, row.secondAt)));
        timeline.end(0);
        const auto mixed = samplesOf(timeline.takeReady());
        // Both chunks keep all 480 frames: even the one stamped 5 ms is appended after the first,
        // not summed with it. A start at 20 ms leaves 10 ms open, which is 480 silent frames.
        ASSERT_EQ(int(mixed.size()), 960 + row.silentFrames) << row.what;
        EXPECT_EQ(std::count(mixed.begin(), mixed.end(), 0), row.silentFrames) << row.what;
    }
}

TEST(MixTimeline, DropsAudioBeforeZeroAndRefusesOtherFormats)
{
    MixTimeline timeline(1, 1000, 1);
    EXPECT_FALSE(timeline.add(0, AudioChunk::fromInt16(1000, 2, std::vector<std::int16_t>{1, 1}, 0ms)));
    EXPECT_FALSE(timeline.add(0, AudioChunk::fromFloat(1000, 1, std::vector<float>{0.5f}, 0ms)));
    EXPECT_FALSE(timeline.add(1, mono({1}, 0ms)));
    ASSERT_TRUE(timeline.add(0, mono({9, 9, 5, 6}, -2ms))); // encoder priming before the start
    timeline.end(0);
    const AudioChunk mixed = timeline.takeReady();
    EXPECT_EQ(mixed.time(), 0ms);
    // The two 9s fall at -2 and -1 ms and are cut, so the 5 lands on time zero.
    EXPECT_EQ(samplesOf(mixed), (std::vector<std::int16_t>{5, 6}));
}

TEST(MixTimeline, AnInputThatStaysSilentDoesNotHoldTheMixBack)
{
    MixTimeline timeline(2, 1000, 1);
    ASSERT_TRUE(timeline.add(0, mono(std::vector<std::int16_t>(100, 3), 0ms)));
    EXPECT_EQ(timeline.takeReady().frameCount(), 0);
    timeline.assumeSilentBefore(60ms);
    EXPECT_EQ(timeline.takeReady().frameCount(), 60);
    // Late audio for the stretch assumed silent goes after it.
    ASSERT_TRUE(timeline.add(1, mono({4}, 10ms)));
    timeline.end(0);
    timeline.end(1);
    const auto rest = samplesOf(timeline.takeReady());
    ASSERT_EQ(rest.size(), 40u);
    // The late 4 lands on frame 60, the first not yet handed out: 3 + 4 = 7.
    EXPECT_EQ(rest.front(), 7);
    EXPECT_EQ(rest.back(), 3);
}

TEST(MixTimeline, RefusesAudioFarAheadInsteadOfHoldingHoursOfSamples)
{
    MixTimeline timeline(2, 48000, 2);
    const std::vector<std::int16_t> frame(2, 1);
    ASSERT_TRUE(timeline.add(0, AudioChunk::fromInt16(48000, 2, frame, 0ms)));
    EXPECT_FALSE(timeline.add(1, AudioChunk::fromInt16(48000, 2, frame, 3h)));
    EXPECT_FALSE(timeline.add(1, AudioChunk::fromInt16(48000, 2, frame, std::chrono::nanoseconds::max())));
    EXPECT_TRUE(timeline.add(1, AudioChunk::fromInt16(48000, 2, frame, 59s)));
    timeline.end(0);
    timeline.end(1);
    // The refused chunks left input 1 where it was, so the mix ends with its single frame at 59 s.
    EXPECT_EQ(timeline.takeReady().frameCount(), 59 * 48000 + 1);
}
