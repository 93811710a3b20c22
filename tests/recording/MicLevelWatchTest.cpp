/*
 * Checks how MicLevelWatch measures a chunk's level and when it reports that a microphone has gone
 * silent or come back. The level test calls dBFS directly; the reporting test scripts a recording
 * as stretches of constant level and replays them against a fresh watch on simulated time. Only
 * changes are collected, each with the time of the check that returned it, and compared with the
 * expected list.
 */
#include "recording/MicLevelWatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using nuvaro::platform::media::AudioChunk;
using nuvaro::recording::MicLevelWatch;
using Time = std::chrono::nanoseconds;
using Change = MicLevelWatch::Change;

TEST(MicLevelWatch, LevelOfAChunk)
{
    const auto floats = [](std::vector<float> samples, int channels = 1) {
        return AudioChunk::fromFloat(48000, channels, samples, {});
    };
    const auto int16s = [](std::vector<std::int16_t> samples) { return AudioChunk::fromInt16(48000, 1, samples, {}); };
    const struct {
        const char* what;
        AudioChunk chunk;
        // Half amplitude is 20 * log10(0.5) = -6.0206 dB. -160 is the floor, returned for no
        // frames, digital zero or a chunk with a NaN in it.
        float dB;
    } rows[] = {
        {"no chunk", AudioChunk{}, -160.0f},
        {"no frames", floats({}), -160.0f},
        {"digital silence", floats({0, 0, 0, 0}), -160.0f},
        {"float32 of 0.5", floats({0.5f, 0.5f, 0.5f, 0.5f}, 2), -6.0206f},
        {"int16 of 16384", int16s({16384, 16384, 16384}), -6.0201f},
        {"full-scale square, float32", floats({1, -1, 1, -1}), 0.0f},
        {"full-scale square, int16", int16s({32767, -32767}), 0.0f},
        {"a NaN sample counts as silence", floats({0.5f, std::nanf("")}), -160.0f},
    };
    for (const auto& row : rows)
        EXPECT_NEAR(MicLevelWatch::dBFS(row.chunk), row.dB, 0.001) << row.what;
}

namespace {

// A stretch of a recording: the microphone's level in it (nothing while
// paused).
struct Stretch {
    Time length;
    std::optional<float> level;
};

struct Report {
    Time at;
    Change change;
    // Lets EXPECT_EQ compare whole lists, so a surplus, missing or late report fails the row.
    friend bool operator==(const Report&, const Report&) = default;
};

std::string describe(const std::vector<Report>& reports)
{
    std::string text;
    for (const Report& r : reports)
        text += std::to_string(r.at.count() / 1'000'000) + " ms: " + (r.change == Change::Silent ? "silent " : "ok ");
    return text;
}

// Runs a recording from time 0 as the session does: a chunk every 20 ms,
// the level timer first at 0.5 s and then every 0.25 s (a chunk and a tick
// due at the same moment: the chunk first).
std::vector<Report> record(const std::vector<Stretch>& stretches)
{
    MicLevelWatch watch;
    watch.start(0ns);
    std::vector<Report> reports;
    Time now = 0ns;
    // Check times must be multiples of the 10 ms step: the loop tests for equality, so a time
    // between steps would never match and no later check would run.
    Time nextCheck = MicLevelWatch::kFirstCheck;
    bool paused = false;
    for (const Stretch& stretch : stretches) {
        if (!stretch.level && !paused) {
            watch.pause();
            paused = true;
        } else if (stretch.level && paused) {
            watch.resume(now);
            paused = false;
        }
        for (const Time end = now + stretch.length; now < end; now += 10ms) {
            // A pause stops only the chunks; time and the checks below go on.
            if (stretch.level && now % 20ms == 0ns)
                watch.hear(*stretch.level, now);
            if (now == nextCheck) {
                if (const Change change = watch.check(now); change != Change::None)
                    reports.push_back({now, change});
                nextCheck += MicLevelWatch::kCheckInterval;
            }
        }
    }
    return reports;
}

} // namespace

TEST(MicLevelWatch, ReportsSilenceAndRecovery)
{
    const float quiet = -160.0f;
    const float murmur = -55.0f; // sound, but not loud
    const float loud = -20.0f;
    // In the row with one loud chunk, the 20 ms stretch covers steps 5010 and 5020 ms, and only
    // 5020 is a chunk time. The check at 5250 ms reports Ok. Four silent seconds are complete at
    // 9020 ms, so the check at 9000 is too early and the one at 9250 reports Silent.
    const struct {
        const char* what;
        std::vector<Stretch> stretches;
        std::vector<Report> reports;
    } rows[] = {
        {"4 s of silence: one warning", {{10s, quiet}}, {{4s, Change::Silent}}},
        {"talking at -55 dB keeps the warning away", {{10s, murmur}}, {}},
        {"talking at -55 dB does not end a warning", {{5s, quiet}, {5s, murmur}}, {{4s, Change::Silent}}},
        {"one loud chunk ends it once; silence brings it back 4 s after that chunk",
         {{5010ms, quiet}, {20ms, loud}, {5s, quiet}},
         {{4s, Change::Silent}, {5250ms, Change::Ok}, {9250ms, Change::Silent}}},
        {"a long pause reports nothing; silence counts afresh from the resume",
         {{1s, loud}, {6s, std::nullopt}, {5s, quiet}},
         {{11s, Change::Silent}}},
        {"a warning stands through a pause until loud sound comes",
         {{5s, quiet}, {2s, std::nullopt}, {1s, murmur}, {1s, loud}},
         {{4s, Change::Silent}, {8s, Change::Ok}}},
    };
    for (const auto& row : rows) {
        const std::vector<Report> reports = record(row.stretches);
        EXPECT_EQ(reports, row.reports) << row.what << ": " << describe(reports);
    }
}
