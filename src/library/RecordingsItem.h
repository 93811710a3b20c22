#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace nuvaro::library {

// One recording of the drive's "Screen recordings" folder, made from one row
// of the drive's listing. A value; equality compares every field.
struct RecordingsItem {
    // The drive file id: the recording's key everywhere in the library.
    QString id;
    // The file name as stored in the drive, extension included.
    QString name;
    // The row version, a decimal integer as text; sent back as the expected
    // version when renaming.
    QString version;
    // Changes whenever the file's content changes.
    std::optional<QString> contentVersion;
    std::optional<qint64> size;
    // Creation time (UTC); the list is ordered by it.
    QDateTime created;

    // An item from a drive row, or none when the row is not a recording:
    // - "id" a string, "kind" the string "file", "name" a string;
    // - "version" a string holding a signed 64-bit decimal integer (a JSON
    //   number does not count);
    // - a recording: "mime_type" starting with "video/", or a name whose
    //   extension (extensionOf(), any case) is mp4, mov or m4v;
    // - "content_version" when a string, "size_bytes" when a whole number;
    // - "created_at" by parseTimestamp(); when missing or unreadable, the
    //   version taken as microseconds since 1970.
    static std::optional<RecordingsItem> fromRow(const QJsonObject& row);

    // An RFC 3339 internet date-time ("2024-05-01T10:20:30Z",
    // "...30.123+02:00") as UTC, or none. The seconds' fraction is first cut
    // or padded to exactly three digits (".123456" reads as .123, ".5" as
    // .500); "T" and "Z" must be upper case, a zone is required, and fields
    // out of range (a 31 April, a 24th hour) are refused.
    static std::optional<QDateTime> parseTimestamp(const QString& text);

    // `name`'s extension: what follows its last ".", when that dot is not the
    // first character; empty otherwise.
    static QString extensionOf(const QString& name);

    // The key of the recording's poster and length: id, "_", and the content
    // version ("0" when none), so new content gets a new key.
    QString cacheKey() const;
    // The name without its extension (see extensionOf()); the whole name
    // when that would leave nothing. What the user sees and renames.
    QString stem() const;

    friend bool operator==(const RecordingsItem&, const RecordingsItem&) = default;
};

} // namespace nuvaro::library
