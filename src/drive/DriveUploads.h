#pragma once

#include "drive/DriveError.h"

#include <QMap>
#include <QString>

namespace nuvaro::drive {

// Sending file contents to the drive.
class DriveUploads {
public:
    // The largest file sent with one PUT; one byte more is a multipart upload.
    static constexpr qint64 singlePutMaxBytes = 5'242'880;
    // The smallest part size, and the size of every part but the last unless
    // the file needs larger ones.
    static constexpr qint64 minPartSize = 33'554'432;
    // Parts sent at the same time.
    static constexpr int partsInFlight = 4;
    // No upload has more parts.
    static constexpr int maxParts = 10'000;

    // Part number (from 1) -> the ETag storage answered for it.
    using Parts = QMap<int, QString>;

    // The part size for a file of `size` bytes: the larger of minPartSize and
    // size / maxParts rounded up to a whole MiB.
    static qint64 partSizeFor(qint64 size);
    // The number of parts of that size: size / part size, rounded up.
    static int partCount(qint64 size);
    // The length of part `number` (from 1) of a file of `size` bytes.
    static qint64 partLength(qint64 size, int number);

    // The MD5 of `length` bytes from `offset` of the file at `path`, as 32
    // lower-case hex digits; the empty string when the file holds fewer
    // bytes there. Fails with the file system's error when it cannot be
    // opened or read. Reads in slices, never the whole range at once.
    static DriveResult<QString> md5(const QString& path, qint64 offset, qint64 length);

    // Whether an upload that failed with `error` stays open for a later
    // resume: a cancellation, offline, unauthorized, and server texts that
    // begin "network:", contain "HTTP 5" or end with "r2_list_failed".
    static bool canResume(const DriveError& error);
};

} // namespace nuvaro::drive
