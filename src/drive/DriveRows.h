#pragma once

#include "drive/DriveError.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QMimeType>
#include <QUrl>

namespace nuvaro::drive {

// Reading the service's drive rows, and two small helpers of the upload
// calls. Pure functions, safe from any thread.
//
// A row is a flat JSON object:
//   "id"              string, required: a plain name (see below)
//   "kind"            string, required: "folder" makes a folder (exact
//                     case), anything else a file
//   "version"         string, required: a decimal 64-bit integer
//                     (microseconds since 1970), kept as written
//   "parent_id"       string, optional: a plain name like "id"
//   "name"            string, optional (empty)
//   "size_bytes"      number or decimal string, optional
//   "mime_type"       string, optional
//   "created_at"      RFC 3339 timestamp, optional (unreadable: none)
//   "content_version" string, optional
//   "deleted", "is_system"  booleans, optional (false)
// Other keys are ignored; an optional key of another type counts as absent.
//
// Ids are data that later code uses to name local files: an "id" or
// "parent_id" that is not a plain name (Files::isSafeComponent: not empty,
// ".", "..", no "/" or NUL, at most 255 bytes) or that equals one of the
// host's special container identifiers makes the row malformed.
class DriveRows {
public:
    // One row; fails with server("malformed item").
    static DriveResult<DriveItem> item(const QJsonValue& row);

    // The "items" value of a listing or change answer: an array of rows. Fails
    // with server("no items") when it is missing or not an array of objects,
    // and with the first malformed row's error (nothing partial is returned).
    static DriveResult<QList<DriveItem>> items(const QJsonValue& value);

    // The lenient integer reader: a JSON number (any fraction truncated
    // toward zero) or a string holding a strict decimal integer; none for
    // anything else and for values outside 64 bits.
    static std::optional<qint64> int64(const QJsonValue& value);

    // The strict decimal conversion: an optional "+" or "-", then one or more
    // ASCII digits, nothing else, within 64 signed bits.
    static std::optional<qint64> strictDecimal(const QString& text);

    // An RFC 3339 internet date-time ("2024-05-01T10:20:30Z", an optional
    // fraction, "Z" or a "+hh:mm" offset). A fraction is first cut or padded
    // to three digits (millisecond precision). None when unreadable.
    static std::optional<QDateTime> parseTimestamp(const QString& text);

    // A presigned storage URL from an answer: an http(s) URL with a host,
    // nothing else (a file: or other scheme from the service must never reach
    // the transport); none otherwise. The URL is a bearer secret: never log it.
    static std::optional<QUrl> presignedUrl(const QJsonValue& value);

    // An optional argument as the drive functions take it: the string, or
    // JSON null (never left out).
    static QJsonValue orNull(const std::optional<QString>& value);

    // The size of the local file at `path`; a Foreign POSIX error when it
    // cannot be read.
    static DriveResult<qint64> fileSize(const QString& path);

    // A MIME type for a file name, from its extension alone (the text after
    // the last "."); "application/octet-stream" when there is none or it is
    // unknown.
    static QString mimeType(const QString& name);
    // The shared MIME database's type for names ending in "." + `extension`,
    // looked up once per extension.
    static QMimeType typeOfExtension(const QString& extension);

    // The extension of a name by the usual path rules: the text after the
    // last "." of its last component; empty when there is none.
    static QString pathExtension(const QString& name);
};

} // namespace nuvaro::drive
