/*
 * Checks how loosely typed service JSON is read into plain values. Each sample goes through Qt's
 * own parser first, so the readers see numbers the way Qt stores them. A value that a reader can't
 * take gives an empty optional or an empty list, not an error. The last tests cover text folding
 * for comparisons and the card ids that lead back to a record. The date test sets the time zone of
 * the whole process, so tests that run after it in the same process see that zone.
 */
#include "spatial/data/SpatialJSON.h"
#include "QtPrinters.h"

#include <QJsonDocument>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace JSON = nuvaro::spatial::SpatialJSON;
using nuvaro::spatial::SpatialRecordId;

namespace {

// One JSON value as the service's parser gives it (bare scalars included).
QJsonValue v(const char* json)
{
    // QJsonDocument wants an array or object at the top level, so the value is wrapped in brackets
    // and taken out again.
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray("[") + json + "]");
    // Catches a typo in a sample. Without it, at(0) on the empty array would give an undefined
    // value, and cases that expect nothing would pass for the wrong reason.
    EXPECT_TRUE(document.isArray()) << json;
    return document.array().at(0);
}

// Looking up an absent key gives Undefined, which Qt keeps apart from a JSON null.
const QJsonValue kMissing = QJsonObject().value(QLatin1String("absent"));

// The text needs its Z, because Qt reads an ISO time without a zone as local time.
QDateTime utc(const char* iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs); }

} // namespace

TEST(SpatialJSON, TextReader)
{
    EXPECT_EQ(JSON::str(v(R"("  Acme  ")")), QStringLiteral("Acme"));
    EXPECT_EQ(JSON::str(v(R"(" \n\t ")")), std::nullopt);
    EXPECT_EQ(JSON::str(v("1042")), QStringLiteral("1042"));
    EXPECT_EQ(JSON::str(v("0")), QStringLiteral("0"));
    EXPECT_EQ(JSON::str(v("3.5")), QStringLiteral("3.5"));
    // This is 2^53 + 1, which a double can't hold, so it comes out unchanged only if it never
    // passes through one.
    EXPECT_EQ(JSON::str(v("9007199254740993")), QStringLiteral("9007199254740993"));
    EXPECT_EQ(JSON::str(v("1e3")), QStringLiteral("1000"));
    EXPECT_EQ(JSON::str(v("true")), std::nullopt);
    EXPECT_EQ(JSON::str(v("null")), std::nullopt);
    EXPECT_EQ(JSON::str(v("[]")), std::nullopt);
    EXPECT_EQ(JSON::str(v("{}")), std::nullopt);
    EXPECT_EQ(JSON::str(kMissing), std::nullopt);
}

TEST(SpatialJSON, IntegerAndNumberReaders)
{
    // Text is rounded, with halves going away from zero: "12.5" gives 13 and "-12.5" gives -13. A
    // JSON number is cut instead, so 12.9 gives 12. Blanks around the digits are accepted, a line
    // feed is not, and a value beyond the 64-bit range gives nothing.
    const struct {
        const char* json;
        std::optional<qint64> integer;
    } integers[] = {
        {R"("1042")", 1042},
        {R"(" -7 ")", -7},
        {R"("+7")", 7},
        {R"("12.5")", 13},
        {R"("-12.5")", -13},
        {R"("1e3")", 1000},
        {R"("9223372036854775807")", std::numeric_limits<qint64>::max()},
        {R"("9.3e18")", std::nullopt},
        {R"("abc")", std::nullopt},
        {R"("12abc")", std::nullopt},
        {R"("inf")", std::nullopt},
        {R"("")", std::nullopt},
        {R"("\n5")", std::nullopt},
        {"12.9", 12},
        {"-12.9", -12},
        {"9007199254740993", 9007199254740993},
        {"1e19", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& c : integers)
        EXPECT_EQ(JSON::int64(v(c.json)), c.integer) << c.json;

    // Infinity, nan, hexadecimal and overflowing text are refused, although C's strtod would take
    // them.
    const struct {
        const char* json;
        std::optional<double> number;
    } numbers[] = {
        {R"("3.5")", 3.5}, {R"(" 2e-3 ")", 0.002}, {R"(".5")", 0.5}, {"-1.25", -1.25},
        {R"("inf")", std::nullopt}, {R"("nan")", std::nullopt}, {R"("1e999")", std::nullopt},
        {R"("0x10")", std::nullopt}, {"false", std::nullopt}, {"{}", std::nullopt},
    };
    for (const auto& c : numbers)
        EXPECT_EQ(JSON::number(v(c.json)), c.number) << c.json;
}

TEST(SpatialJSON, TruthReader)
{
    // Text must be one of the known words in any case, and it isn't trimmed, so " yes" gives
    // nothing. The number 2 is true because it isn't zero, but the text "2" is no known word.
    const struct {
        const char* json;
        std::optional<bool> truth;
    } cases[] = {
        {R"("Yes")", true}, {R"("t")", true},  {R"("1")", true},   {R"("NO")", false},
        {R"("f")", false},  {R"(" yes")", std::nullopt},           {R"("2")", std::nullopt},
        {"2", true},        {"0", false},      {"0.0", false},     {"true", true},
        {"false", false},   {"null", std::nullopt},                {"[true]", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JSON::boolean(v(c.json)), c.truth) << c.json;
}

TEST(SpatialJSON, ObjectReaders)
{
    // Entries that aren't objects are skipped, and the others keep their order.
    const QList<QJsonObject> objects = JSON::dicts(v(R"([{"a":1},"x",{"b":2},null])"));
    ASSERT_EQ(objects.size(), 2);
    EXPECT_EQ(objects[0].value(QLatin1String("a")).toInt(), 1);
    EXPECT_EQ(objects[1].value(QLatin1String("b")).toInt(), 2);
    // A lone object is not treated as a list of one.
    EXPECT_TRUE(JSON::dicts(v(R"({"a":1})")).isEmpty());
    EXPECT_TRUE(JSON::dicts(kMissing).isEmpty());
    EXPECT_EQ(JSON::dict(v(R"({"a":1})")), v(R"({"a":1})").toObject());
    EXPECT_EQ(JSON::dict(v("[]")), std::nullopt);
    EXPECT_EQ(JSON::arr(v("[1,2]")).size(), 2);
    EXPECT_TRUE(JSON::arr(v("1")).isEmpty());
}

TEST(SpatialJSON, DateReader)
{
    // A zone of its own, far from UTC, so a bare day can't pass for UTC midnight.
    qputenv("TZ", "Asia/Tokyo");
    // Makes the C library take up the new TZ value, and has to come before the first local date is
    // read.
    tzset();

    // A bare number counts seconds since 1970, with fractions kept as milliseconds.
    EXPECT_EQ(JSON::date(v("60")), utc("1970-01-01T00:01:00Z"));
    EXPECT_EQ(JSON::date(v("1.5")), utc("1970-01-01T00:00:01.500Z"));
    const std::optional<QDateTime> day = JSON::date(v(R"("2024-05-01")"));
    ASSERT_TRUE(day);
    // Midnight in Tokyo, nine hours ahead of UTC, is 15:00 UTC on the day before.
    EXPECT_EQ(*day, utc("2024-04-30T15:00:00Z"));
    // A time without a zone is read as UTC, unlike the bare day above.
    EXPECT_EQ(JSON::date(v(R"("2024-05-01 09:30:00")")), utc("2024-05-01T09:30:00Z"));
    // 09:30 at +02 is 07:30 UTC, and the microseconds are cut to 123 ms.
    EXPECT_EQ(JSON::date(v(R"("2024-05-01T09:30:00.123456+02")")), utc("2024-05-01T07:30:00.123Z"));
    EXPECT_EQ(JSON::date(v(R"(" 2024-05-01T09:30:00.5-01:30 ")")), utc("2024-05-01T11:00:00.500Z"));
    EXPECT_EQ(JSON::date(v(R"("2024-05-01T09:30:00Z")")), utc("2024-05-01T09:30:00Z"));
    EXPECT_EQ(JSON::date(v("true")), std::nullopt);
    EXPECT_EQ(JSON::date(v(R"("yesterday")")), std::nullopt);
    // A month of 13 or an hour of 25 is refused rather than carried over into the next year or
    // day.
    EXPECT_EQ(JSON::date(v(R"("2024-13-01")")), std::nullopt);
    EXPECT_EQ(JSON::date(v(R"("2024-05-01T25:00:00")")), std::nullopt);
    EXPECT_EQ(JSON::date(kMissing), std::nullopt);
}

TEST(SpatialJSON, FoldIgnoresCaseAccentsAndSpacing)
{
    // The no-break space counts as spacing too, and a run of mixed spacing folds to one blank.
    EXPECT_EQ(JSON::fold(QStringLiteral("  Zoë\u00a0 MÜLLER\t\n")), JSON::fold(QStringLiteral("zoe muller")));
    EXPECT_EQ(JSON::fold(QStringLiteral("Ren\u00e9e  Dubois")), QStringLiteral("renee dubois"));
    EXPECT_NE(JSON::fold(QStringLiteral("Elena")), JSON::fold(QStringLiteral("Elena N")));
}

TEST(SpatialJSON, RecordIds)
{
    // The kind ends at the first colon, so "messages:chat:9#X" keeps "chat:9" as its id. The id is
    // the first non-empty part between hashes: "contact:#abc" gives "abc". An empty kind is
    // accepted, an empty id is not.
    const struct {
        const char* cardId;
        std::optional<SpatialRecordId> record;
    } cases[] = {
        {"contact:7f3a#9C1D2E4F", SpatialRecordId{QStringLiteral("contact"), QStringLiteral("7f3a")}},
        {"invoice:42", SpatialRecordId{QStringLiteral("invoice"), QStringLiteral("42")}},
        {"contact:#abc", SpatialRecordId{QStringLiteral("contact"), QStringLiteral("abc")}},
        {"contact:a#b#c", SpatialRecordId{QStringLiteral("contact"), QStringLiteral("a")}},
        {"messages:chat:9#X", SpatialRecordId{QStringLiteral("messages"), QStringLiteral("chat:9")}},
        {":42#X", SpatialRecordId{QString(), QStringLiteral("42")}},
        {"contact:", std::nullopt},
        {"contact:##", std::nullopt},
        {"plain-text", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SpatialRecordId::parse(QString::fromLatin1(c.cardId)), c.record) << c.cardId;

    // Two cards for the same record must get different ids, yet both have to parse back to that
    // record. The eight hex digits after the hash make the difference.
    const QString first = SpatialRecordId::make(QStringLiteral("contact"), QStringLiteral("7f3a"));
    const QString second = SpatialRecordId::make(QStringLiteral("contact"), QStringLiteral("7f3a"));
    EXPECT_NE(first, second);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^contact:7f3a#[0-9A-F]{8}$")).match(first).hasMatch()) << first.toStdString();
    const SpatialRecordId expected{QStringLiteral("contact"), QStringLiteral("7f3a")};
    EXPECT_EQ(SpatialRecordId::parse(first), expected);
    EXPECT_EQ(SpatialRecordId::parse(second), expected);
}
