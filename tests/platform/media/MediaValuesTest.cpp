/*
 * Checks a video frame and an audio chunk as plain values, with no device or thread involved. Bad
 * sizes, strides, rates and counts are expected to come back as values whose isValid() is false,
 * so a caller tests the result. The frame test for copies separates sharing from deep copying; the
 * audio test does the same for slices and checks the frame and time arithmetic.
 */
#include "platform/media/AudioChunk.h"
#include "platform/media/VideoFrame.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>

using namespace std::chrono_literals;
using nuvaro::platform::media::AudioChunk;
using nuvaro::platform::media::AudioFormat;
using nuvaro::platform::media::SampleFormat;
using nuvaro::platform::media::VideoFrame;

TEST(VideoFrame, RefusesSizesItCannotAddress)
{
    const int big = std::numeric_limits<int>::max();
    // A stride of 0 asks for the default. 65536 x 65536 x 4 bytes is 2^34, which a 32-bit int
    // cannot hold, so a size worked out in int would wrap.
    const struct {
        int width, height, stride;
        bool valid;
    } rows[] = {
        {2, 2, 0, true},        {0, 2, 0, false},       {2, -1, 0, false},
        {big, 1, 0, false},     {65536, 65536, 0, false}, {3, 2, 100, true},
    };
    for (const auto& row : rows) {
        const VideoFrame frame = VideoFrame::allocate(row.width, row.height, 5ms, row.stride);
        EXPECT_EQ(frame.isValid(), row.valid) << row.width << "x" << row.height;
        if (frame.isValid()) {
            EXPECT_GE(frame.stride(), row.width * 4);
        }
    }
    std::array<std::uint8_t, 16> pixels{};
    EXPECT_FALSE(VideoFrame::wrap(nullptr, pixels.data(), 2, 2, 4, 0ms).isValid()); // stride too small
    EXPECT_TRUE(VideoFrame::wrap(nullptr, pixels.data(), 2, 2, 8, 0ms).isValid());
    // Wrapped memory is read-only here: a valid frame can still return null, so a writer has to
    // check.
    EXPECT_EQ(VideoFrame::wrap(nullptr, pixels.data(), 2, 2, 8, 0ms).mutablePixels(), nullptr);
}

TEST(VideoFrame, CopiesShareAndCopyDoesNot)
{
    VideoFrame frame = VideoFrame::allocate(3, 2, 40ms, 64);
    frame.mutablePixels()[64 + 4] = 0x7f; // second row, second pixel, blue
    const VideoFrame shared = frame;
    const VideoFrame deep = frame.copy();
    frame.mutablePixels()[64 + 4] = 0x10;
    EXPECT_EQ(shared.row(1)[4], 0x10);
    EXPECT_EQ(deep.row(1)[4], 0x7f);
    // The copy packs its rows: 3 pixels x 4 bytes is 12, not the source's 64, so offsets must come
    // from the copy's own stride.
    EXPECT_EQ(deep.stride(), 12);
    EXPECT_EQ(deep.time(), 40ms);
}

TEST(AudioChunk, HoldsWholeFramesOfOneSampleType)
{
    const std::array<std::int16_t, 6> stereo{1, -1, 2, -2, 3, -3};
    const AudioChunk chunk = AudioChunk::fromInt16(48000, 2, stereo, 1s);
    ASSERT_TRUE(chunk.isValid());
    EXPECT_EQ(chunk.frameCount(), 3);
    EXPECT_EQ(chunk.int16Samples()[5], -3);
    EXPECT_TRUE(chunk.floatSamples().empty());
    // 480 frames at 48000 a second last 10 ms.
    EXPECT_EQ(AudioChunk::silence({48000, 2, SampleFormat::Float32}, 480, 0ms).duration(), 10ms);

    EXPECT_FALSE(AudioChunk::fromInt16(48000, 4, stereo, 0ms).isValid()); // 6 samples, 4 channels
    EXPECT_FALSE(AudioChunk::fromFloat(0, 2, {}, 0ms).isValid());
    EXPECT_FALSE(AudioChunk::silence({48000, 9, SampleFormat::Int16}, 10, 0ms).isValid());
    EXPECT_FALSE(AudioChunk::silence({48000, 2, SampleFormat::Int16}, -1, 0ms).isValid());

    // A slice is a copy of whole frames, timed at its first, clamped to the chunk.
    const AudioChunk slice = chunk.slice(1, 5);
    EXPECT_EQ(slice.frameCount(), 2);
    // One frame at 48000 Hz is 20833 ns, the fraction being cut.
    EXPECT_EQ(slice.time(), 1s + std::chrono::nanoseconds(1'000'000'000 / 48000));
    EXPECT_EQ(slice.int16Samples()[0], 2);
    EXPECT_EQ(slice.int16Samples()[3], -3);
    // A frame is 2 channels x 2 bytes, so +4 is where frame 1 sits in the chunk; equality would
    // mean shared memory.
    EXPECT_NE(slice.bytes(), chunk.bytes() + 4);
    EXPECT_EQ(chunk.slice(4, 1).frameCount(), 0);
}
