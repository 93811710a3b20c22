#include "platform/audio/SampleClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

using namespace std::chrono_literals;
using nuvaro::platform::audio::SampleClock;
using Time = SampleClock::Time;

namespace {

constexpr int kRate = 48000;
constexpr int kFrames = 960; // 20 ms
constexpr Time kChunk = 20ms;
constexpr Time kStart = 1000s;

// A stream of 20 ms chunks: `captured(i)` is when chunk i really was
// captured, `error(i)` what the measure adds to it.
struct Stream {
    std::function<Time(int)> captured = [](int i) { return kStart + i * kChunk; };
    std::function<Time(int)> error = [](int) { return Time{0}; };
};

std::vector<Time> stamps(const Stream& stream, int chunks)
{
    SampleClock clock(kRate);
    std::vector<Time> out;
    for (int i = 0; i < chunks; ++i)
        out.push_back(clock.stamp(kFrames, stream.captured(i) + stream.error(i)));
    return out;
}

// The gaps between chunks (an overlap below zero), by the chunk they come
// before.
std::vector<std::pair<int, Time>> gapsOf(const std::vector<Time>& stamps)
{
    std::vector<std::pair<int, Time>> gaps;
    for (std::size_t i = 1; i < stamps.size(); ++i) {
        const Time gap = stamps[i] - (stamps[i - 1] + kChunk);
        if (gap != Time{0})
            gaps.emplace_back(int(i), gap);
    }
    return gaps;
}

// What a busy machine's latency measure does: it wanders by 17 ms, goes
// stale for a while (the chunks then seem captured 120 ms earlier) and
// spikes 110 ms late for a chunk now and then.
Time busyMachineError(int i)
{
    const Time wander = std::chrono::microseconds(std::int64_t(8500 * std::sin(i * 0.37)));
    if (i % 65 >= 20 && i % 65 < 50)
        return wander - 120ms;
    if (i % 47 == 0 && i > 0)
        return wander + 110ms;
    return wander;
}

} // namespace

// Contiguous samples get contiguous times, however the measure jitters: a
// recording inserts no silence between them.
TEST(SampleClock, JitterInTheMeasureNeverPutsAGapBetweenContiguousSamples)
{
    Stream busy;
    busy.error = busyMachineError;
    const std::vector<Time> times = stamps(busy, 3000);
    EXPECT_EQ(times.front(), kStart + busyMachineError(0));
    EXPECT_TRUE(gapsOf(times).empty());
}

// Time the samples don't cover shows as one gap of its length, a little
// after it happened; a latency overstated when the stream began is taken
// back as soon as the measure settles; a slow source clock is followed by
// steps of a few milliseconds; a count begun on a measure too late moves
// back once the measure has said so for a while. Afterwards chunks lie
// where they were captured.
TEST(SampleClock, FollowsTimeTheSamplesDoNotCover)
{
    struct Row {
        const char* what;
        Stream stream;
        Time gapped;                // the gaps' length in all, less the overlaps'
        int lastGapBy;              // the last gap comes before this chunk
        Time largestGap = Time{-1}; // -1: any
    };
    Stream dropout;
    dropout.captured = [](int i) { return kStart + i * kChunk + (i >= 100 ? 200ms : 0ms); };
    dropout.error = [](int i) { return std::chrono::microseconds(std::int64_t(8500 * std::sin(i * 0.37))); };
    Stream overstated;
    overstated.error = [](int i) { return -(700ms - std::min(i, 35) * kChunk); };
    Stream slowSource;
    // 500 ppm: the source's 20 ms take 20.01 ms of the host's.
    slowSource.captured = [](int i) { return kStart + i * (kChunk + 10us); };
    Stream lateFirst;
    lateFirst.error = [](int i) { return i == 0 ? 300ms : 0ms; };
    const Row rows[] = {
        {"a dropout of 200 ms", dropout, 200ms, 100 + int(SampleClock::kSettle / kChunk) + 2},
        {"a latency overstated by 700 ms", overstated, 700ms, 35 + int(SampleClock::kSettle / kChunk) + 2},
        {"a source clock 500 ppm slow", slowSource, 30ms, 3000, 3ms},
        {"a first measure 300 ms late", lateFirst, -300ms, int(SampleClock::kDrift / kChunk) + 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::vector<Time> times = stamps(row.stream, 3000);
        const auto gaps = gapsOf(times);
        Time gapped{0};
        Time largest{0};
        for (const auto& [at, gap] : gaps) {
            gapped += gap;
            largest = std::max(largest, gap);
        }
        EXPECT_LT(std::chrono::abs(gapped - row.gapped), 10ms) << gapped.count() << " ns in gaps";
        ASSERT_FALSE(gaps.empty());
        EXPECT_LE(gaps.back().first, row.lastGapBy);
        if (row.largestGap >= Time{0}) {
            EXPECT_LE(largest, row.largestGap);
        }
        const Time late = times.back() - row.stream.captured(2999) - row.stream.error(2999);
        EXPECT_LT(std::chrono::abs(late), 20ms);
    }
}

// A hole the stream reports moves the next chunk by exactly its length; a
// restart stamps the next chunk as measured, ahead or behind.
TEST(SampleClock, HolesAndRestarts)
{
    SampleClock clock(kRate);
    EXPECT_EQ(clock.stamp(kFrames, kStart), kStart);
    clock.skip(480);
    EXPECT_EQ(clock.stamp(kFrames, kStart + 90ms), kStart + 30ms);
    EXPECT_EQ(clock.stamp(kFrames, kStart + 95ms), kStart + 50ms);
    clock.restart();
    EXPECT_EQ(clock.stamp(kFrames, kStart + 10ms), kStart + 10ms);
    clock.restart();
    EXPECT_EQ(clock.stamp(kFrames, kStart + 2s), kStart + 2s);
}
