// The microphone meter: the level scale, reading buffers of each sample
// format, the 1/30 s throttle with its peak hold, and metering a real
// PulseAudio "microphone" on a private server.
#include "recorder/RecorderMicMeter.h"

#include "support/PrivatePulse.h"

#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace nuvaro::test {
namespace {

using recorder::RecorderMicMeter;
using Format = RecorderMicMeter::BufferFormat;

TEST(RecorderMicMeterRules, LevelScale)
{
    const std::pair<float, float> cases[] = {
        {1.0f, 1.0f}, {0.5f, 0.850f}, {0.1f, 0.531f}, {0.01f, 0.162f},
        {float(std::pow(10.0, -55.0 / 20.0)), 0.0f}, {0.0f, 0.0f}, {4.0f, 1.0f},
        {std::numeric_limits<float>::quiet_NaN(), 0.0f}, {std::numeric_limits<float>::infinity(), 1.0f},
    };
    for (const auto& [rms, level] : cases)
        EXPECT_NEAR(RecorderMicMeter::level(rms), level, 0.0015) << rms;
}

template <typename T>
std::vector<std::uint8_t> bytesOf(std::initializer_list<T> samples)
{
    std::vector<std::uint8_t> bytes(samples.size() * sizeof(T) + 1);
    // One byte in: the meter must not rely on the buffer's alignment.
    std::memcpy(bytes.data() + 1, std::data(samples), samples.size() * sizeof(T));
    return bytes;
}

TEST(RecorderMicMeterRules, BufferFormats)
{
    const auto floats = bytesOf<float>({1.0f, -1.0f, 1.0f, -1.0f});
    const auto shorts = bytesOf<std::int16_t>({32767, -32767, 16384, -16384});
    struct Case {
        const char* name;
        const std::vector<std::uint8_t>* bytes;
        std::size_t length;
        Format format;
        float rms;
    };
    const float shortRms = float(std::sqrt((1.0 + 1.0 + 2 * std::pow(16384.0 / 32767.0, 2)) / 4.0));
    const Case cases[] = {
        {"float32", &floats, 16, {32, true}, 1.0f},
        {"int16", &shorts, 8, {16, false}, shortRms},
        {"int16 marked float", &shorts, 8, {16, true}, shortRms},
        {"32 bits not marked float", &floats, 16, {32, false}, 0.0f},
        {"24-bit", &floats, 15, {24, false}, 0.0f},
        {"8-bit", &floats, 16, {8, false}, 0.0f},
        {"less than a float", &floats, 3, {32, true}, 0.0f},
        {"less than a short", &shorts, 1, {16, false}, 0.0f},
        {"a partial float at the end", &floats, 7, {32, true}, 1.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(RecorderMicMeter::bufferRms(c.bytes->data() + 1, c.length, c.format), c.rms, 1e-5) << c.name;
    EXPECT_EQ(RecorderMicMeter::bufferRms(nullptr, 16, {32, true}), 0.0f);
}

TEST(RecorderMicMeterRules, ThrottleHoldsTheLoudestBufferOfEachWindow)
{
    RecorderMicMeter::Throttle throttle;
    const double t = 5000.0;
    struct Push {
        double time;
        float rms;
        std::optional<float> level;
    };
    const Push pushes[] = {
        {t, 0.01f, RecorderMicMeter::level(0.01f)}, // the first always goes out
        {t + 0.010, 0.5f, std::nullopt},
        {t + 0.020, 0.1f, std::nullopt},
        {t + 0.034, 0.01f, RecorderMicMeter::level(0.5f)}, // the window's peak, not the last
        {t + 0.050, 0.0f, std::nullopt},
        {t + 0.070, 0.0f, RecorderMicMeter::level(0.0f)}, // the peak was reset
    };
    for (const Push& push : pushes) {
        const std::optional<float> got = throttle.push(push.rms, push.time);
        ASSERT_EQ(got.has_value(), push.level.has_value()) << push.time - t;
        if (got) {
            EXPECT_FLOAT_EQ(*got, *push.level) << push.time - t;
        }
    }
}

struct Levels {
    std::vector<float> values;
    float maxSince(std::size_t from) const
    {
        float best = 0;
        for (std::size_t i = from; i < values.size(); ++i)
            best = std::max(best, values[i]);
        return best;
    }
};

TEST(RecorderMicMeterTest, MetersARealMicrophone)
{
    PrivatePulse pulse;
    ASSERT_FALSE(pulse.server().isEmpty());
    ASSERT_TRUE(pulse.addMicrophone());

    Levels levels;
    {
        RecorderMicMeter meter(platform::audio::AudioServer{pulse.server(), std::chrono::milliseconds(5000)});
        meter.onLevel = [&](float level) {
            ASSERT_GE(level, 0.0f);
            ASSERT_LE(level, 1.0f);
            levels.values.push_back(level);
        };

        meter.start(QStringLiteral("mic_in"));
        const int generation = meter.generation();
        meter.start(QStringLiteral("mic_in"));
        EXPECT_EQ(meter.generation(), generation) << "the same device keeps its capture";

        // Silence first, then a tone at a quarter of full scale (-15 dBFS
        // as RMS, about 0.64 on the strip).
        ASSERT_TRUE(QTest::qWaitFor([&] { return levels.values.size() >= 10; }, 10000));
        EXPECT_LT(levels.maxSince(0), 0.05f);
        const auto tone = pulse.playTone(440, 1.5, "mic");
        ASSERT_TRUE(tone);
        ASSERT_TRUE(QTest::qWaitFor([&] { return levels.maxSince(0) > 0.5f; }, 10000));
        ASSERT_TRUE(tone->waitForFinished(10000));
        // The server may still hold some of the tone when the player ends.
        EXPECT_TRUE(QTest::qWaitFor([&] { return levels.values.back() < 0.05f; }, 10000))
            << "the level falls once the tone ends";
        // At most 30 a second (with a little room for scheduling).
        const std::size_t before = levels.values.size();
        QTest::qWait(1000);
        EXPECT_LE(levels.values.size() - before, 33u);

        meter.stop();
        const std::size_t atStop = levels.values.size();
        QTest::qWait(300);
        EXPECT_EQ(levels.values.size(), atStop) << "no level after stop()";
        EXPECT_FALSE(meter.deviceId());

        // A stop and a start of the same device give a fresh capture.
        meter.start(QStringLiteral("mic_in"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return levels.values.size() > atStop + 5; }, 10000));
        // The meter goes away while it meters: its destructor ends the capture.
    }

    // A source that does not exist gives no level and no error.
    RecorderMicMeter meter(platform::audio::AudioServer{pulse.server(), std::chrono::milliseconds(5000)});
    std::size_t count = 0;
    meter.onLevel = [&](float) { ++count; };
    meter.start(QStringLiteral("no_such_source"));
    QTest::qWait(500);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(meter.deviceId(), QStringLiteral("no_such_source"));
}

} // namespace
} // namespace nuvaro::test
