// The live upload's shared rules: part ranges, back-off, numbers from
// answers, the throughput estimate and the preview bit rate; and the
// capture kinds.
#include "capture/client/CaptureKind.h"
#include "capture/client/LivePartPlan.h"
#include "capture/client/LiveUpload.h"
#include "platform/Defaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <limits>

namespace nuvaro::test {
namespace {

using capture::LiveUpload;
using capture::LivePartPlan::ByteRange;

constexpr qint64 kPart = 5'242'880;
constexpr qint64 kMax = std::numeric_limits<qint64>::max();

TEST(LiveUploadRules, PartRanges)
{
    // Parts count from 1 and a range is half-open. A part that is not full exists only once the
    // stream has ended: part 2 with 5,242,881 bytes written is {5242880, 5242881}, a single byte,
    // and is none while the recording runs.
    const struct {
        qint64 part, partSize, written;
        bool ended;
        std::optional<ByteRange> range;
    } rows[] = {
        {1, kPart, 0, true, std::nullopt},                  // an empty recording has no part
        {1, kPart, kPart, false, ByteRange{0, kPart}},      // full
        {2, kPart, kPart, false, std::nullopt},             // not complete yet
        {2, kPart, kPart, true, std::nullopt},              // no empty last part
        {2, kPart, kPart + 1, true, ByteRange{kPart, kPart + 1}},
        {2, kPart, kPart + 1, false, std::nullopt},
        {1, kPart, 10, true, ByteRange{0, 10}},
        {3, kPart, 3 * kPart + 7, false, ByteRange{2 * kPart, 3 * kPart}},
        // Bounds that do not fit in 64 bits give no range, never a wrapped one.
        {2, kMax, kMax, true, std::nullopt},
        {3, kMax / 2 + 1, kMax, true, std::nullopt},
        {kMax, 2, kMax, true, std::nullopt},
        {1, kMax, kMax, false, ByteRange{0, kMax}},
        // Nonsense inputs.
        {0, kPart, kPart, true, std::nullopt},
        {1, 0, kPart, true, std::nullopt},
        {1, -5, kPart, true, std::nullopt},
    };
    // The overflow rows each break at another point. Part 2 of kMax starts within range but its
    // end does not fit; kMax / 2 + 1 is 2^62, so part 3 would start at 2^63; part kMax of size 2
    // starts far beyond that.
    for (const auto& row : rows)
        EXPECT_EQ(capture::LivePartPlan::range(row.part, row.partSize, row.written, row.ended), row.range)
            << "part " << row.part << " size " << row.partSize << " written " << row.written << " ended " << row.ended;
}

TEST(LiveUploadRules, Backoff)
{
    // The seconds double with each attempt, and the fifth value would be 16 but is held at 15.
    const double expected[] = {1, 2, 4, 8, 15, 15, 15};
    for (int attempt = 0; attempt < 7; ++attempt)
        EXPECT_EQ(capture::LivePartPlan::backoff(attempt), expected[attempt]) << attempt;
    // 2^5000 does not fit an integer or a double, so the limit has to hold without the power being
    // computed as such.
    EXPECT_EQ(capture::LivePartPlan::backoff(5000), 15);
    EXPECT_EQ(capture::LivePartPlan::backoff(std::numeric_limits<int>::max()), 15);
}

// A value as the service's JSON would carry it (bare scalars included).
QJsonValue parsed(const QByteArray& json) { return QJsonDocument::fromJson("[" + json + "]").array().at(0); }

TEST(LiveUploadRules, Int64)
{
    // Numbers lose their fraction towards zero, so -42.9 is -42, and booleans count as 1 and 0.
    // Text is stricter: an optional sign and ASCII digits, with no space, point or empty string.
    // 9007199254740993 is 2^53 + 1, which would turn into ...992 if it went through a double.
    const struct {
        QByteArray json; // as sent; empty: an undefined value
        std::optional<qint64> value;
    } rows[] = {
        {"5242880", 5242880},
        {"9223372036854775807", kMax},
        {"-9223372036854775808", std::numeric_limits<qint64>::min()},
        {"9007199254740993", 9007199254740993}, // exact above 2^53
        {"42.9", 42},
        {"-42.9", -42},
        {"1e3", 1000},
        {"1e19", std::nullopt}, // too large for 64 bits
        {"-1e19", std::nullopt},
        {"1e400", std::nullopt}, // not finite
        {"true", 1},
        {"false", 0},
        {"\"+42\"", 42},
        {"\"-7\"", -7},
        {"\"0042\"", 42},
        {"\" 42\"", std::nullopt},
        {"\"42 \"", std::nullopt},
        {"\"4.2\"", std::nullopt},
        {"\"\"", std::nullopt},
        {"\"-\"", std::nullopt},
        {"\"+\"", std::nullopt},
        {"\"9223372036854775808\"", std::nullopt},
        {"\"٤٢\"", std::nullopt}, // digits of another script
        {"null", std::nullopt},
        {"{}", std::nullopt},
        {"[1]", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : rows) {
        // Undefined is what an object gives for a key it does not have. No JSON text can spell it,
        // so the empty row stands for it.
        const QJsonValue value = row.json.isEmpty() ? QJsonValue(QJsonValue::Undefined) : parsed(row.json);
        EXPECT_EQ(LiveUpload::int64(value), row.value) << row.json.constData();
    }
}

class ThroughputTest : public ::testing::Test {
protected:
    // Must be declared before defaults, whose initializer takes its path from it; members are
    // built in order of declaration. Each test gets a new directory and so starts without an
    // estimate.
    QTemporaryDir dir;
    platform::Defaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
};

TEST_F(ThroughputTest, RecordsABlendedEstimate)
{
    // The steps share one store and build on each other, so their order matters. 262,143 bytes is
    // one short of 256 KiB and is ignored. The first accepted sample is stored as it is, 1,048,576
    // / 2 = 524,288 bytes per second; the next one counts for 0.4: 419,430.4 + 314,572.8 =
    // 734,003.2.
    const struct {
        qint64 bytes;
        double seconds;
        std::optional<double> stored; // after the call; none: still absent
    } steps[] = {
        {262'143, 1.0, std::nullopt}, // too small
        {1'048'576, 0.05, std::nullopt}, // too quick
        {1'048'576, 0.0, std::nullopt},
        {1'048'576, -1.0, std::nullopt},
        {1'048'576, 2.0, 524'288.0},
        {1'048'576, 1.0, 0.4 * 1'048'576 + 0.6 * 524'288}, // 734,003.2
        {262'143, 1.0, 0.4 * 1'048'576 + 0.6 * 524'288},   // unchanged
    };
    for (const auto& step : steps) {
        LiveUpload::recordThroughput(step.bytes, step.seconds, defaults);
        const QVariant value = defaults.value(LiveUpload::throughputKey);
        // An ignored sample must leave the key absent, not set to zero.
        if (!step.stored) {
            EXPECT_FALSE(value.isValid()) << step.bytes << " in " << step.seconds;
            continue;
        }
        EXPECT_EQ(value.typeId(), QMetaType::Double);
        EXPECT_DOUBLE_EQ(value.toDouble(), *step.stored) << step.bytes << " in " << step.seconds;
    }
    EXPECT_DOUBLE_EQ(*defaults.number(LiveUpload::throughputKey), 734'003.2);
}

TEST_F(ThroughputTest, PreviewBitrate)
{
    // Has to come before the loop, which leaves an estimate in the store from its first row on.
    EXPECT_EQ(LiveUpload::previewBitrate(defaults), 2'500'000); // no estimate
    // The limit is inclusive: 468,750 bytes per second gets the higher rate and 468,749 the lower.
    // Zero, a negative value and text count as no estimate and so get the higher rate, not the
    // lower one.
    const struct {
        QVariant estimate;
        int bitrate;
    } rows[] = {
        {468'749.0, 1'200'000},
        {468'750.0, 2'500'000},
        {1.0, 1'200'000},
        {0.0, 2'500'000},
        {-5.0, 2'500'000},
        {QVariant(qint64(100'000)), 1'200'000},          // an integer still counts
        {QVariant(QStringLiteral("100000")), 2'500'000}, // text is no estimate
    };
    for (const auto& row : rows) {
        // If a write failed, the row would be judged by the estimate of the row before it, so the
        // test stops here.
        ASSERT_TRUE(defaults.setValue(LiveUpload::throughputKey, row.estimate));
        EXPECT_EQ(LiveUpload::previewBitrate(defaults), row.bitrate) << row.estimate.toString().toStdString();
    }
}

TEST(CaptureKinds, NamesOfEachKind)
{
    using capture::CaptureKind;
    namespace kinds = capture::CaptureKinds;
    // The order of the list is part of what is checked, not just its content.
    EXPECT_EQ(kinds::all[0], CaptureKind::Recording);
    EXPECT_EQ(kinds::all[1], CaptureKind::Screenshot);
    EXPECT_EQ(kinds::rawValue(CaptureKind::Recording), "recording");
    EXPECT_EQ(kinds::mime(CaptureKind::Recording), "video/mp4");
    EXPECT_EQ(kinds::prefix(CaptureKind::Recording), "Screen recording");
    EXPECT_EQ(kinds::ext(CaptureKind::Recording), "mp4");
    EXPECT_EQ(kinds::rawValue(CaptureKind::Screenshot), "screenshot");
    EXPECT_EQ(kinds::mime(CaptureKind::Screenshot), "image/png");
    EXPECT_EQ(kinds::prefix(CaptureKind::Screenshot), "Screenshot");
    EXPECT_EQ(kinds::ext(CaptureKind::Screenshot), "png");
    EXPECT_EQ(kinds::fromRawValue(QStringLiteral("screenshot")), CaptureKind::Screenshot);
    // The match is exact: another case, a leading space, an empty name or an unknown one gives no
    // kind instead of a default.
    for (const char* other : {"Screenshot", " recording", "", "video"})
        EXPECT_EQ(kinds::fromRawValue(QString::fromUtf8(other)), std::nullopt) << other;
}

} // namespace
} // namespace nuvaro::test
