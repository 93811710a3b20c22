// Drive rows made into recordings, the timestamp rule, and the derived keys.
#include "library/RecordingsItem.h"

#include "shell/QtPrinters.h"

#include <QJsonObject>
#include <gtest/gtest.h>

namespace nuvaro::test {
namespace {

using library::RecordingsItem;

// Leaving out `ms` means a whole second, so an expected value spells out milliseconds just where a
// fraction is under test.
QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    // Fixed to UTC, so the expected instants don't shift with the time zone of the machine running
    // the tests.
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// Microseconds from 1970 to 2024-05-01 10:20:30 UTC.
const QString kMay1Micros = QString::number(utc(2024, 5, 1, 10, 20, 30).toMSecsSinceEpoch() * 1000);

// Starts from a row that makes a valid item, so a test names just what differs from it. Removals
// come last: a key given in both `extra` and `dropped` ends up absent.
QJsonObject fileRow(QJsonObject extra, const QStringList& dropped = {})
{
    QJsonObject row{{"id", "f1"}, {"kind", "file"}, {"name", "Clip.mp4"}, {"version", "17"},
                    {"created_at", "2024-05-01T10:20:30Z"}};
    // insert() replaces the value of a key that is already there, so {"version", "-5"} overrides
    // the default "17" instead of adding a second entry.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        row.insert(it.key(), it.value());
    for (const QString& key : dropped)
        row.remove(key);
    return row;
}

TEST(RecordingsItemTest, RowsMakeItemsOrNone)
{
    struct Row {
        const char* what;
        QJsonObject row;
        bool makes;
    };
    // The extension is matched without regard to case, and a video MIME type can admit a name
    // whose extension alone doesn't. The version must be text holding a whole signed 64-bit
    // number: 9223372036854775808 is 2^63, one more than the largest value that fits.
    const QList<Row> rows = {
        {"upper-case MOV without a MIME type", fileRow({{"name", "Clip.MOV"}}), true},
        {"m4v", fileRow({{"name", "a.m4v"}, {"mime_type", "application/octet-stream"}}), true},
        {"text file", fileRow({{"name", "notes.txt"}, {"mime_type", "text/plain"}}), false},
        {"webm by its MIME type", fileRow({{"name", "talk.webm"}, {"mime_type", "video/webm"}}), true},
        {"a MIME type that is not text", fileRow({{"name", "talk.webm"}, {"mime_type", 5}}), false},
        {"extension only after a leading dot", fileRow({{"name", ".mp4"}}), false},
        {"version as a JSON number", fileRow({{"version", 17}}), false},
        {"version 17a", fileRow({{"version", "17a"}}), false},
        {"version with a blank", fileRow({{"version", " 17"}}), false},
        {"version past 64 bits", fileRow({{"version", "9223372036854775808"}}), false},
        {"a folder", fileRow({{"kind", "folder"}}), false},
        {"no kind", fileRow({}, {"kind"}), false},
        {"id not text", fileRow({{"id", 3}}), false},
        {"no name", fileRow({}, {"name"}), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(RecordingsItem::fromRow(row.row).has_value(), row.makes);
    }
}

TEST(RecordingsItemTest, FieldsOfAnItem)
{
    // The literal 9007199254740993.0 is 2^53 + 1, which a double can't hold; it rounds to
    // 9007199254740992. That is why the size is checked here for presence alone and for its exact
    // value further down.
    const auto full = RecordingsItem::fromRow(
        fileRow({{"content_version", "7"}, {"size_bytes", 9007199254740993.0}, {"version", "-5"}}));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->id, "f1");
    EXPECT_EQ(full->name, "Clip.mp4");
    EXPECT_EQ(full->version, "-5");
    EXPECT_EQ(full->contentVersion, QStringLiteral("7"));
    EXPECT_TRUE(full->size.has_value());
    EXPECT_EQ(full->created, utc(2024, 5, 1, 10, 20, 30));

    // Exact 64-bit sizes come through QJsonValue's integer form.
    QJsonObject big = fileRow({});
    big.insert("size_bytes", QJsonValue(qint64(9007199254740993)));
    EXPECT_EQ(RecordingsItem::fromRow(big)->size, qint64(9007199254740993));

    // Text, a fraction and a number beyond 64 bits are no sizes, and a content version given as a
    // number is no version. Each leaves its field empty, yet the row still makes an item.
    for (const QJsonValue& size : {QJsonValue("12"), QJsonValue(1.5), QJsonValue(1e30)}) {
        const auto bare = RecordingsItem::fromRow(fileRow({{"content_version", 7}, {"size_bytes", size}}));
        ASSERT_TRUE(bare);
        EXPECT_EQ(bare->contentVersion, std::nullopt);
        EXPECT_EQ(bare->size, std::nullopt);
    }

    // Without a readable creation time the version's microseconds stand in.
    EXPECT_EQ(RecordingsItem::fromRow(fileRow({{"version", kMay1Micros}}, {"created_at"}))->created,
              utc(2024, 5, 1, 10, 20, 30));
    // A number and a text without the "T" and an offset both count as unreadable. The version,
    // 1714558830000000 microseconds, then gives 10:20:30.
    for (const QJsonValue& created : {QJsonValue(5), QJsonValue("2024-05-01 10:20:30")}) {
        const auto item = RecordingsItem::fromRow(fileRow({{"version", kMay1Micros}, {"created_at", created}}));
        ASSERT_TRUE(item);
        EXPECT_EQ(item->created, utc(2024, 5, 1, 10, 20, 30));
    }
}

TEST(RecordingsItemTest, TimestampTable)
{
    struct Row {
        const char* text;
        std::optional<QDateTime> expected;
    };
    // The offset is subtracted to reach UTC: 12:20:30 at +02:00 and 05:50:30 at -04:30 are both
    // 10:20:30. Digits past the milliseconds are dropped from the result. An upper-case "T" and an
    // offset, either "Z" or one with a colon, are required, and neither April 31 nor hour 24 rolls
    // over into the next day.
    const QList<Row> rows = {
        {"2024-05-01T10:20:30.123456+00:00", utc(2024, 5, 1, 10, 20, 30, 123)},
        {"2024-05-01T10:20:30Z", utc(2024, 5, 1, 10, 20, 30)},
        {"2024-05-01T10:20:30.5Z", utc(2024, 5, 1, 10, 20, 30, 500)},
        {"2024-05-01T12:20:30.999+02:00", utc(2024, 5, 1, 10, 20, 30, 999)},
        {"2024-05-01T05:50:30-04:30", utc(2024, 5, 1, 10, 20, 30)},
        {"2024-05-01 10:20:30", std::nullopt},
        {"2024-05-01 10:20:30Z", std::nullopt},
        {"2024-05-01T10:20:30", std::nullopt},
        {"2024-05-01T10:20:30.5", std::nullopt},
        {"2024-05-01t10:20:30z", std::nullopt},
        {"2024-05-01T10:20:30+0000", std::nullopt},
        {"2024-04-31T10:20:30Z", std::nullopt},
        {"2024-05-01T24:00:00Z", std::nullopt},
        {"2024-05-01T10:20:30.1x3Z", std::nullopt},
        {"2024-05-01T10:20:30ZZ", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // QDateTime compares instants, so this doesn't check which offset the parsed value
        // carries.
        EXPECT_EQ(RecordingsItem::parseTimestamp(QString::fromLatin1(row.text)), row.expected);
    }
}

TEST(RecordingsItemTest, CacheKeyAndStem)
{
    // With no content version the key ends in 0, so an item without one still has a usable key.
    RecordingsItem item;
    item.id = QStringLiteral("abc");
    EXPECT_EQ(item.cacheKey(), "abc_0");
    item.contentVersion = QStringLiteral("7");
    EXPECT_EQ(item.cacheKey(), "abc_7");

    // The cut is made at the last dot, so "archive.tar.mp4" keeps its inner one. A dot in first
    // place starts the name rather than an extension, which keeps the stem of ".mp4" from being
    // empty.
    const QList<QPair<QString, QString>> stems = {
        {"Screen recording 2024-05-01.mp4", "Screen recording 2024-05-01"},
        {"archive.tar.mp4", "archive.tar"},
        {"no extension", "no extension"},
        {".mp4", ".mp4"},
        {"trailing.", "trailing"},
    };
    for (const auto& [name, stem] : stems) {
        item.name = name;
        EXPECT_EQ(item.stem(), stem) << name.toStdString();
    }
}

} // namespace
} // namespace nuvaro::test
