#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace nuvaro::drive {

// One row of the drive as the service describes it: a file or a folder.
// Rows from the service are read by DriveRows::item(), which checks that the
// id and parent id are plain names (see there); the name is data and may
// hold anything.
struct DriveItem {
    // The server id; also the item's identifier for the host.
    QString id;
    bool isFolder = false;
    // The containing folder's id; none for an item in the drive's root.
    std::optional<QString> parentId;
    QString name;
    // A file's size in bytes, when the row gives one.
    std::optional<qint64> size;
    std::optional<QString> mimeType;
    // The last change, derived from `version` (millisecond precision; the
    // exact value stays in `version`).
    QDateTime modified;
    // The creation time, when the row gives a readable one.
    std::optional<QDateTime> created;
    // The metadata version: microseconds since 1970 as a decimal integer,
    // exactly as the service wrote it (never reformatted).
    QString version;
    // The content version, when the row gives one.
    std::optional<QString> contentVersion;
    bool isDeleted = false;
    bool isSystem = false;

    bool operator==(const DriveItem&) const = default;
};

// One page of a folder listing.
struct DriveListPage {
    QList<DriveItem> items;
    // Where the next page starts; none on the last page.
    std::optional<QString> nextCursor;

    bool operator==(const DriveListPage&) const = default;
};

// One page of the change feed: changed and deleted rows.
struct DriveChangePage {
    QList<DriveItem> items;
    // The position to continue from (always given).
    QString nextCursor;
    // True when more changes follow.
    bool hasMore = false;

    bool operator==(const DriveChangePage&) const = default;
};

} // namespace nuvaro::drive
