/*
 * Checks how JSON rows from the service become drive items, and the small parsers this rests on. A
 * row passes through three grades of strictness: required fields of the wrong form refuse the
 * whole row, optional ones of the wrong type count as absent, and unknown keys are ignored. Arrays
 * of rows are taken whole or refused whole. The tests share no state apart from one expected
 * error, so they can run in any order.
 */
#include "drive/DriveRows.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using nuvaro::drive::DriveError;
using nuvaro::drive::DriveItem;
using nuvaro::drive::DriveRows;

namespace {

// Text that is not valid JSON gives an empty object here, without an error. A typing slip in a
// test row would thus look like a row without an id.
QJsonObject parse(const char* json) { return QJsonDocument::fromJson(QByteArray(json)).object(); }

QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

const DriveError malformed = DriveError::server(QStringLiteral("malformed item"));

} // namespace

// The version doubles as the modification time, in microseconds since 1970: 1700000000000000 is
// 1700000000 s, which is 2023-11-14 22:13:20 UTC. The comparison covers the whole item, so a field
// that strays from its default fails as well.
TEST(DriveRows, MinimalRowTakesTheDefaults)
{
    const auto item = DriveRows::item(parse(R"({"id":"a1","kind":"folder","version":"1700000000000000"})"));
    ASSERT_TRUE(item.ok());
    DriveItem expected;
    expected.id = QStringLiteral("a1");
    expected.isFolder = true;
    expected.modified = utc(2023, 11, 14, 22, 13, 20);
    expected.version = QStringLiteral("1700000000000000");
    EXPECT_EQ(item.value(), expected);
}

// The size comes as a string and is read as a number, and the unknown key at the end does no harm.
// The version and created_at name the same instant, so both dates must agree.
TEST(DriveRows, FullRowReadsEveryKey)
{
    const auto item = DriveRows::item(parse(R"({
        "id":"f1","kind":"file","version":"+1714558830123456","parent_id":"p1","name":"Report.pdf",
        "size_bytes":"2048","mime_type":"application/pdf","created_at":"2024-05-01T10:20:30.123456Z",
        "content_version":"c7","deleted":true,"is_system":true,"unknown":{"x":1}})"));
    ASSERT_TRUE(item.ok());
    const DriveItem& row = item.value();
    EXPECT_FALSE(row.isFolder);
    EXPECT_EQ(row.parentId, QStringLiteral("p1"));
    EXPECT_EQ(row.name, QStringLiteral("Report.pdf"));
    EXPECT_EQ(row.size, 2048);
    EXPECT_EQ(row.mimeType, QStringLiteral("application/pdf"));
    EXPECT_EQ(row.created, utc(2024, 5, 1, 10, 20, 30, 123));
    // The version keeps its sign and digits exactly; the date is to the ms.
    EXPECT_EQ(row.version, QStringLiteral("+1714558830123456"));
    EXPECT_EQ(row.modified, utc(2024, 5, 1, 10, 20, 30, 123));
    EXPECT_EQ(row.contentVersion, QStringLiteral("c7"));
    EXPECT_TRUE(row.isDeleted);
    EXPECT_TRUE(row.isSystem);
}

// A version must be a string of decimal digits with an optional sign that fits a signed 64-bit
// integer. The pair around 2^63 pins the upper limit: ...807 passes and ...808 does not, while
// -2^63 is still accepted.
TEST(DriveRows, RequiredFieldsAndVersions)
{
    struct Case {
        const char* json;
        bool ok;
    };
    const Case cases[] = {
        {R"({"kind":"file","version":"1"})", false},                       // no id
        {R"({"id":"a","version":"1"})", false},                            // no kind
        {R"({"id":"a","kind":"file"})", false},                            // no version
        {R"({"id":7,"kind":"file","version":"1"})", false},                // numeric id
        {R"({"id":"a","kind":"file","version":1700000000000000})", false}, // numeric version
        {R"({"id":"a","kind":"file","version":"1.7e15"})", false},
        {R"({"id":"a","kind":"file","version":""})", false},
        {R"({"id":"a","kind":"file","version":"abc"})", false},
        {R"({"id":"a","kind":"file","version":" 12"})", false},
        {R"({"id":"a","kind":"file","version":"+"})", false},
        {R"({"id":"a","kind":"file","version":"9223372036854775808"})", false}, // 2^63
        {R"({"id":"a","kind":"file","version":"9223372036854775807"})", true},
        {R"({"id":"a","kind":"file","version":"-9223372036854775808"})", true},
        {R"({"id":"a","kind":"file","version":"-5"})", true},
        {R"({"id":"a","kind":7,"version":"1"})", false},
    };
    for (const Case& c : cases) {
        const auto item = DriveRows::item(parse(c.json));
        EXPECT_EQ(item.ok(), c.ok) << c.json;
        if (!item.ok()) {
            // All refusals give the same error, so a caller cannot tell from it which field was at
            // fault.
            EXPECT_EQ(item.error(), malformed) << c.json;
        }
    }
    // A value that is not an object is refused as well, not read as an empty row.
    EXPECT_FALSE(DriveRows::item(QJsonValue(QStringLiteral("row"))).ok());
}

TEST(DriveRows, IdsMustBePlainNames)
{
    // Ids later name local files: anything that is not one plain path
    // component, or that is a special container's identifier, is refused.
    const char* badIds[] = {"", ".", "..", "../x", "a/b", "__root__", "__trash__", "__working_set__"};
    // Each id is tried in both places, since a parent id is held to the same rule. An empty
    // parent_id is therefore an error, unlike a null one, which means no parent.
    for (const char* id : badIds) {
        QJsonObject row{{"id", id}, {"kind", "file"}, {"version", "1"}};
        EXPECT_FALSE(DriveRows::item(row).ok()) << "id " << id;
        row.insert("id", "fine");
        row.insert("parent_id", id);
        EXPECT_FALSE(DriveRows::item(row).ok()) << "parent_id " << id;
    }
    // Built from QString pieces because a C string would end at the zero character and leave the
    // valid id "a".
    const QJsonObject nul{{"id", QStringLiteral("a") + QChar(0) + QStringLiteral("b")}, {"kind", "file"}, {"version", "1"}};
    EXPECT_FALSE(DriveRows::item(nul).ok());
    // Names are data: anything goes.
    const QJsonObject slashName{{"id", "a"}, {"kind", "file"}, {"version", "1"}, {"name", "../a/b"}};
    ASSERT_TRUE(DriveRows::item(slashName).ok());
    // The name comes through unchanged, so code that makes a local path from it cannot rely on the
    // check that ids get.
    EXPECT_EQ(DriveRows::item(slashName).value().name, QStringLiteral("../a/b"));
}

TEST(DriveRows, OptionalKeysOfAnotherTypeCountAsAbsent)
{
    struct Case {
        const char* extra;
        std::function<void(const DriveItem&)> check;
    };
    // Fractions are cut towards zero: 2048.9 gives 2048 and -2048.9 gives -2048, not -2049. As a
    // string the same fraction is refused. 9007199254740993 is 2^53 + 1, which a double cannot
    // hold, so it survives only if it is kept as an integer all the way.
    const Case cases[] = {
        {R"("kind":"Folder")", [](const DriveItem& i) { EXPECT_FALSE(i.isFolder); }},
        {R"("size_bytes":2048.9)", [](const DriveItem& i) { EXPECT_EQ(i.size, 2048); }},
        {R"("size_bytes":-2048.9)", [](const DriveItem& i) { EXPECT_EQ(i.size, -2048); }},
        {R"("size_bytes":"2048.9")", [](const DriveItem& i) { EXPECT_EQ(i.size, std::nullopt); }},
        {R"("size_bytes":"")", [](const DriveItem& i) { EXPECT_EQ(i.size, std::nullopt); }},
        {R"("size_bytes":9007199254740993)", [](const DriveItem& i) { EXPECT_EQ(i.size, 9007199254740993LL); }},
        {R"("size_bytes":"9007199254740993")", [](const DriveItem& i) { EXPECT_EQ(i.size, 9007199254740993LL); }},
        {R"("size_bytes":1e300)", [](const DriveItem& i) { EXPECT_EQ(i.size, std::nullopt); }},
        {R"("size_bytes":true)", [](const DriveItem& i) { EXPECT_EQ(i.size, std::nullopt); }},
        {R"("deleted":"true")", [](const DriveItem& i) { EXPECT_FALSE(i.isDeleted); }},
        {R"("is_system":1)", [](const DriveItem& i) { EXPECT_FALSE(i.isSystem); }},
        {R"("parent_id":null)", [](const DriveItem& i) { EXPECT_EQ(i.parentId, std::nullopt); }},
        {R"("name":5)", [](const DriveItem& i) { EXPECT_EQ(i.name, QString()); }},
        {R"("mime_type":[])", [](const DriveItem& i) { EXPECT_EQ(i.mimeType, std::nullopt); }},
        {R"("created_at":17)", [](const DriveItem& i) { EXPECT_EQ(i.created, std::nullopt); }},
        {R"("created_at":"yesterday")", [](const DriveItem& i) { EXPECT_EQ(i.created, std::nullopt); }},
        {R"("content_version":3)", [](const DriveItem& i) { EXPECT_EQ(i.contentVersion, std::nullopt); }},
    };
    for (const Case& c : cases) {
        // The three required fields come first and are valid, so whatever the check sees is due to
        // the extra key alone.
        const QByteArray json = QByteArray(R"({"id":"a","kind":"file","version":"1",)") + c.extra + '}';
        QJsonParseError error{};
        const QJsonObject row = QJsonDocument::fromJson(json, &error).object();
        // Without this a slip in the extra text would give an empty object, and the failure would
        // point at the row reader and not at the test data.
        ASSERT_EQ(error.error, QJsonParseError::NoError) << c.extra;
        const auto item = DriveRows::item(row);
        ASSERT_TRUE(item.ok()) << c.extra;
        // The expectations sit in lambdas in the table, so a failure there would not say which
        // case was running.
        SCOPED_TRACE(c.extra);
        c.check(item.value());
    }
}

// A zone is required, as Z or as an offset with a colon. Offsets are converted: 12:20:30+02:00 is
// 10:20:30 UTC, and 10:20:30.25-01:30 is 11:50:30.250 UTC. Fractions are cut to milliseconds, and
// a point with no digits after it counts as zero.
TEST(DriveRows, Timestamps)
{
    struct Case {
        const char* text;
        std::optional<QDateTime> expected;
    };
    const Case cases[] = {
        {"2024-05-01T10:20:30Z", utc(2024, 5, 1, 10, 20, 30)},
        {"2024-05-01T10:20:30.123456Z", utc(2024, 5, 1, 10, 20, 30, 123)},
        {"2024-05-01T10:20:30.123456+00:00", utc(2024, 5, 1, 10, 20, 30, 123)},
        {"2024-05-01T10:20:30.5Z", utc(2024, 5, 1, 10, 20, 30, 500)},
        {"2024-05-01T10:20:30.Z", utc(2024, 5, 1, 10, 20, 30)},
        {"2024-05-01T12:20:30+02:00", utc(2024, 5, 1, 10, 20, 30)},
        {"2024-05-01T10:20:30.25-01:30", utc(2024, 5, 1, 11, 50, 30, 250)},
        {"2024-05-01T10:20:30.123", std::nullopt}, // fraction without a zone
        {"2024-05-01T10:20:30", std::nullopt},     // no zone
        {"2024-05-01 10:20:30Z", std::nullopt},
        {"2024-05-01T10:20:30+0200", std::nullopt},
        {"2024-02-30T10:20:30Z", std::nullopt},
        {"2024-05-01T10:20:30.1a2Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DriveRows::parseTimestamp(QString::fromLatin1(c.text)), c.expected) << c.text;
}

TEST(DriveRows, ItemsArrays)
{
    const QJsonObject good{{"id", "a"}, {"kind", "file"}, {"version", "1"}};
    const QJsonObject noId{{"kind", "file"}, {"version", "1"}};
    const DriveError noItems = DriveError::server(QStringLiteral("no items"));

    // An empty page is a success with no items, which sets it apart from the missing array below.
    EXPECT_EQ(DriveRows::items(QJsonArray{}).value(), QList<DriveItem>{});
    const auto two = DriveRows::items(QJsonArray{good, good});
    ASSERT_TRUE(two.ok());
    // The same row twice stays two items: the reader does not merge rows with equal ids.
    EXPECT_EQ(two.value().size(), 2);

    EXPECT_EQ(DriveRows::items(QJsonValue(QJsonValue::Undefined)).error(), noItems);
    EXPECT_EQ(DriveRows::items(QJsonValue(QJsonValue::Null)).error(), noItems);
    EXPECT_EQ(DriveRows::items(good).error(), noItems);
    // One element that is not an object fails the page as "no items", even
    // after a malformed row; a malformed row among objects fails it whole.
    EXPECT_EQ(DriveRows::items(QJsonArray{noId, good, 5}).error(), noItems);
    EXPECT_EQ(DriveRows::items(QJsonArray{good, good, noId}).error(), malformed);
}

// Numbers lose their fraction, while strings must be plain decimal, so the hexadecimal form is
// refused. Null and a missing value both give nullopt, not zero, and callers can tell "unknown"
// from an empty file.
TEST(DriveRows, LenientIntegers)
{
    EXPECT_EQ(DriveRows::int64(QJsonValue(12.9)), 12);
    EXPECT_EQ(DriveRows::int64(QJsonValue(QStringLiteral("-42"))), -42);
    EXPECT_EQ(DriveRows::int64(QJsonValue(QStringLiteral("0x10"))), std::nullopt);
    EXPECT_EQ(DriveRows::int64(QJsonValue(QJsonValue::Null)), std::nullopt);
    EXPECT_EQ(DriveRows::int64(QJsonValue(QJsonValue::Undefined)), std::nullopt);
    // Unicode digits are not ASCII digits.
    EXPECT_EQ(DriveRows::strictDecimal(QStringLiteral("\u0661\u0662")), std::nullopt);
}

// No such files exist, so the type can come from the name only. Case does not matter, the last
// suffix decides (archive.tar.gz is gzip), and a missing, empty or unknown suffix falls back to
// octet-stream.
TEST(DriveRows, MimeTypesFromTheExtensionAlone)
{
    EXPECT_EQ(DriveRows::mimeType(QStringLiteral("photo.jpg")), QStringLiteral("image/jpeg"));
    EXPECT_EQ(DriveRows::mimeType(QStringLiteral("Report.PDF")), QStringLiteral("application/pdf"));
    EXPECT_EQ(DriveRows::mimeType(QStringLiteral("archive.tar.gz")), QStringLiteral("application/gzip"));
    EXPECT_EQ(DriveRows::mimeType(QStringLiteral("Makefile")), QStringLiteral("application/octet-stream"));
    EXPECT_EQ(DriveRows::mimeType(QStringLiteral("data.qqqzz")), QStringLiteral("application/octet-stream"));
    EXPECT_EQ(DriveRows::mimeType(QStringLiteral("trailing.")), QStringLiteral("application/octet-stream"));
}

TEST(DriveRows, FileSize)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(1234, 'x'));
    // QFile buffers its writes, so the file has to be closed before its size is read from disk.
    // Otherwise the 1234 bytes might not be there yet.
    file.close();
    EXPECT_EQ(DriveRows::fileSize(path).value(), 1234);
    const auto missing = DriveRows::fileSize(dir.filePath(QStringLiteral("none")));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind(), DriveError::Kind::Foreign);
    // The system's own error number is kept, so a caller can tell a missing file from other
    // failures.
    EXPECT_EQ(missing.error().foreignError().code, ENOENT);
}
