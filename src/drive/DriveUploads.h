#pragma once

#include "drive/DriveApi.h"
#include "drive/DriveError.h"
#include "drive/DriveRecords.h"
#include "platform/Async.h"
#include "platform/net/StorageClient.h"

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace nuvaro::drive {

class UploadGate;
class UploadJournal;

// Sending file contents to the drive: new files (one presigned PUT up to
// 5 MiB, a resumable multipart upload above) and new contents of existing
// files (staged on the service, then swapped in).
//
// Large transfers (above singlePutMaxBytes) pass one at a time through the
// upload gate and are remembered in the upload journal while they are open
// on the service, so that a later attempt continues them: the journal's
// entry, or for a new file an open upload of the same folder, name and size
// that the service names, is resumed after every part the service lists is
// checked against the local bytes.
//
// Every byte goes to storage through putWithRetry(): at most three attempts
// with waits of 1 and 2 s, for answers other than 2xx and 4xx and for lost
// connections; a 4xx is final ("PUT HTTP <status>"). Part and file bodies
// are streamed from the file, never read into memory whole.
//
// The upload retry rule (callWithRetry) wraps the multipart calls: one token
// refresh on a refused token, then waits of 1, 2, 4 and 8 s for failures to
// reach the service and its 5xx answers. The committing calls (commit,
// multipart complete, replacement commit) use it too: a commit whose answer
// was lost is sent again and the service answers the repeat as done, so an
// upload that reached the service is never reported as failed for it.
//
// Log lines go to the "upload" category: "mpu <file id>: ..." and "quota
// full: ...". Progress callbacks get byte counts to add (never totals),
// reported once the service holds the bytes.
//
// Threading: the main thread (like DriveApi). A DriveUploads is a cheap
// handle; each call copies it first, but the DriveApi, journal and gate it
// names must outlive the calls.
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
    // A storage PUT gives up when nothing moves for this long.
    static constexpr std::chrono::seconds kPutTimeout{300};

    // Part number (from 1) -> the ETag storage answered for it.
    using Parts = QMap<int, QString>;
    // Receives byte counts to add to the transfer's progress.
    using Progress = std::function<void(qint64 bytes)>;

    // What an open multipart upload already holds.
    struct Resumed {
        // The service reports the upload complete.
        bool completed = false;
        // Otherwise: the parts that passed verification (may be empty).
        Parts done;

        bool operator==(const Resumed&) const = default;
    };

    explicit DriveUploads(DriveApi& api);
    DriveUploads(DriveApi& api, UploadJournal& journal, UploadGate& gate);

    // ---- Entry points ----

    // Uploads the file at `path` as a new drive file `name` in `parentId`
    // (none: the root), typed `mimeType` or by the name's extension, and
    // returns the new row as the service reads it back.
    QCoro::Task<DriveResult<DriveItem>> upload(QString path, QString name, std::optional<QString> parentId,
                                               std::optional<QString> mimeType, Progress progress = {},
                                               platform::CancelToken cancel = {}) const;

    // Replaces the contents of drive file `fileId` with the file at `path`;
    // `ifVersion` is the version the edit is based on (a changed file fails
    // with conflict). Returns the file's new row.
    QCoro::Task<DriveResult<DriveItem>> replaceContents(QString fileId, QString path, std::optional<QString> ifVersion,
                                                        std::optional<QString> mimeType, Progress progress = {},
                                                        platform::CancelToken cancel = {}) const;

    // ---- Building blocks ----

    // One service call under the upload retry rule (see above); the answer
    // must be an object.
    QCoro::Task<DriveResult<QJsonObject>> callWithRetry(QString function, QJsonObject body,
                                                        platform::CancelToken cancel = {}) const;

    // PUTs to a presigned URL through `send` (one call per attempt) and
    // returns the answer's ETag as sent, quotes included (empty when none).
    using Send = std::function<QCoro::Task<platform::StoragePutResult>(platform::StorageOptions options)>;
    static QCoro::Task<DriveResult<QString>> putWithRetry(QString contentType, Send send,
                                                          platform::CancelToken cancel = {});
    // putWithRetry() of the whole file at `path`.
    static QCoro::Task<DriveResult<QString>> putFile(QUrl url, QString path, QString contentType,
                                                     platform::CancelToken cancel = {});
    // putWithRetry() of `length` bytes from `offset` of the file at `path`.
    static QCoro::Task<DriveResult<QString>> putRange(QUrl url, QString path, qint64 offset, qint64 length,
                                                      QString contentType, platform::CancelToken cancel = {});

    // Starts an upload with `function` and `body`; when the service reports
    // the storage full, aborts the journal's interrupted uploads (all but
    // `key` and those being sent) and tries once more.
    QCoro::Task<DriveResult<QJsonObject>> startMultipart(QString function, QJsonObject body, QString key,
                                                         platform::CancelToken cancel = {}) const;

    // Sends the parts of the file that `done` lacks, four at a time, then
    // completes the upload. On failure the journal entry is kept (re-written)
    // when canResume() says so, else removed and the upload aborted. The
    // caller removes the entry after success.
    QCoro::Task<DriveResult<void>> uploadParts(QString fileId, QString key, QString path, qint64 size, Parts done,
                                               Progress progress = {}, platform::CancelToken cancel = {}) const;

    // Sends one part (a fresh part URL each time; a URL refused with 403 is
    // renewed at most twice) and returns its ETag.
    QCoro::Task<DriveResult<QString>> uploadPart(QString fileId, int number, QString path, qint64 offset,
                                                 qint64 length, platform::CancelToken cancel = {}) const;

    // Asks the service to drop an open upload; never fails (a failure is
    // logged) and is not cancelled with the caller.
    QCoro::Task<void> abortMultipart(QString fileId) const;

    // The id of an open upload of a new file of this folder, name and size,
    // or none (also when the search fails). Fails only with cancelled().
    QCoro::Task<DriveResult<std::optional<QString>>> findResumable(std::optional<QString> folderId, QString name,
                                                                   qint64 size, platform::CancelToken cancel = {}) const;

    // What the open upload `fileId` holds, every listed part verified against
    // the local file; none when it cannot be used (the caller starts over).
    // `adopted`: the id came from findResumable(), not from the journal.
    // Fails with cancelled(), a file-reading error, or a resumable failure.
    QCoro::Task<DriveResult<std::optional<Resumed>>> resume(QString fileId, QString key, QString path, qint64 size,
                                                            bool adopted, platform::CancelToken cancel = {}) const;

    // ---- Rules ----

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
    // md5() on a pool thread: a resumed upload may hash gigabytes, which must
    // not stall the event loop that carries the other transfers.
    static QCoro::Task<DriveResult<QString>> md5OffThread(QString path, qint64 offset, qint64 length);

    // Whether an upload that failed with `error` stays open for a later
    // resume: a cancellation, offline, unauthorized, and server texts that
    // begin "network:", contain "HTTP 5" or end with "r2_list_failed".
    static bool canResume(const DriveError& error);

    // Whether the upload retry rule repeats a failure: offline, and server
    // texts that begin "network:" or contain "HTTP 5".
    static bool isTransient(const DriveError& error);

private:
    // Resumes the open upload `fileId` and sends the parts it lacks: true once
    // it is complete on the service, false when it cannot be used (start
    // over).
    QCoro::Task<DriveResult<bool>> finishOpen(QString fileId, QString key, QString path, qint64 size, bool adopted,
                                              Progress progress, platform::CancelToken cancel) const;
    QCoro::Task<DriveResult<QString>> singleRoad(QString path, qint64 size, QJsonObject body, QString contentType,
                                                 Progress progress, platform::CancelToken cancel) const;
    QCoro::Task<DriveResult<QString>> multipartRoad(QString path, qint64 size, QJsonObject body, Progress progress,
                                                    platform::CancelToken cancel) const;
    // A committing call: the retry rule, then up to two more calls after 1
    // and 2 s while the service does not see the stored object yet
    // ("...r2_object_missing").
    QCoro::Task<DriveResult<QJsonObject>> commitCall(QString function, QJsonObject body,
                                                     platform::CancelToken cancel) const;
    QCoro::Task<DriveResult<DriveItem>> replaceNow(QString fileId, QString path, qint64 size,
                                                   std::optional<QString> ifVersion,
                                                   std::optional<QString> mimeType, Progress progress,
                                                   platform::CancelToken cancel) const;
    QCoro::Task<DriveResult<DriveItem>> replaceCommit(QString fileId, QString stagedId,
                                                      std::optional<QString> ifVersion, QString key,
                                                      platform::CancelToken cancel) const;

    DriveApi* m_api;
    UploadJournal* m_journal;
    UploadGate* m_gate;
};

} // namespace nuvaro::drive
