// Resuming an open multipart upload: finding one, asking what it holds and
// keeping only the parts whose bytes match the local file.
#include "drive/DriveUploads.h"

#include "drive/DriveRows.h"
#include "drive/UploadJournal.h"

#include <QFuture>
#include <QJsonArray>
#include <QPromise>
#include <QThreadPool>

#include <QCoroFuture>

#include <memory>

namespace nuvaro::drive {
namespace {

using platform::CancelToken;

// Whether `recorded` (every part's ETag, as the journal kept them) are the
// MD5s of the file's parts. Nothing recorded (an entry written before the
// journal kept parts) vouches for nothing against it: true, as it always was.
QCoro::Task<DriveResult<bool>> holdsFile(UploadJournal::Parts recorded, QString path, qint64 size, CancelToken cancel)
{
    if (recorded.isEmpty())
        co_return true;
    // A different number of recorded parts already proves another layout, so no hashing is spent
    // on it.
    const int count = DriveUploads::partCount(size);
    const qint64 partSize = DriveUploads::partSizeFor(size);
    if (recorded.size() != count)
        co_return false;
    // Part numbers start at 1, so part 3 begins after two full parts, at 2 * partSize. The product
    // is 64-bit because partSize is, which keeps offsets in large files exact.
    for (int number = 1; number <= count; ++number) {
        // Checked before each part, since a hash that has begun on the pool is not interrupted.
        if (cancel.isCancelled())
            co_return DriveError::cancelled();
        DriveResult<QString> local =
            co_await DriveUploads::md5OffThread(path, (number - 1) * partSize, DriveUploads::partLength(size, number));
        if (!local.ok())
            co_return std::move(local).error();
        // An ETag may arrive in quotes and in capitals: "AB12" with its quotes becomes ab12 before
        // it is compared with the local hash.
        QString etag = recorded.value(number).toLower();
        etag.remove(QLatin1Char('"'));
        // An empty local hash counts as a mismatch. Otherwise it would equal the empty string that
        // value() returns for a part number missing from the record.
        if (local.value().isEmpty() || local.value() != etag)
            co_return false;
    }
    co_return true;
}

} // namespace

// Hashes one range of the file on the global thread pool while the awaiting coroutine is
// suspended, so its thread stays free. A read error comes back inside the DriveResult like any
// other value.
QCoro::Task<DriveResult<QString>> DriveUploads::md5OffThread(QString path, qint64 offset, qint64 length)
{
    // Shared because QPromise can only be moved, while a task stored as a std::function must be
    // copyable. The shared pointer also keeps the promise alive until the pool thread has finished
    // it.
    auto promise = std::make_shared<QPromise<DriveResult<QString>>>();
    QFuture<DriveResult<QString>> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, path, offset, length] {
        promise->addResult(DriveUploads::md5(path, offset, length));
        promise->finish();
    });
    co_await future;
    co_return future.result();
}

// Yields an upload id, none, or a cancellation error; other failures turn into none.
QCoro::Task<DriveResult<std::optional<QString>>> DriveUploads::findResumable(std::optional<QString> folderId,
                                                                             QString name, qint64 size,
                                                                             CancelToken cancel) const
{
    const DriveUploads self = *this;
    // Folder, name and size are all that is sent, nothing about the contents. An upload found this
    // way may therefore hold other bytes, which is what the `adopted` check in resume() looks for.
    const QJsonObject body{{QStringLiteral("p_folder_id"), DriveRows::orNull(folderId)},
                           {QStringLiteral("p_name"), name},
                           {QStringLiteral("p_size"), size}};
    DriveResult<QJsonObject> answer =
        co_await self.callWithRetry(QStringLiteral("files_mpu_find_resumable"), body, cancel);
    // The search is best effort: only a cancellation ends the upload.
    if (!answer.ok())
        co_return answer.error().is(DriveError::Kind::Cancelled) ? DriveResult<std::optional<QString>>(DriveError::cancelled())
                                                                  : DriveResult<std::optional<QString>>(std::nullopt);
    const QJsonValue fileId = answer.value().value(QLatin1String("file_id"));
    co_return fileId.isString() ? std::optional<QString>(fileId.toString()) : std::nullopt;
}

// Three outcomes: an error ends the attempt, an empty optional tells the caller to start a new
// upload, and a Resumed says either that the upload is complete or which parts need not be sent
// again.
QCoro::Task<DriveResult<std::optional<DriveUploads::Resumed>>> DriveUploads::resume(QString fileId, QString key,
                                                                                   QString path, qint64 size,
                                                                                   bool adopted, CancelToken cancel) const
{
    using Outcome = DriveResult<std::optional<Resumed>>;
    const DriveUploads self = *this;
    const platform::SystemLogger& log = self.m_api->log();

    const QJsonObject body{{QStringLiteral("p_file_id"), fileId}};
    DriveResult<QJsonObject> answer = co_await self.callWithRetry(QStringLiteral("files_mpu_resume"), body, cancel);
    if (!answer.ok()) {
        const DriveError error = std::move(answer).error();
        // The journal entry stays in place for these errors, so a later attempt can take up the
        // same upload.
        if (canResume(error))
            co_return error;
        log.notice(QStringLiteral("mpu %1: cannot resume (%2), starting over").arg(fileId, error.description()));
        // Forgotten before the abort is awaited, so the journal no longer points to this upload
        // even if the abort is cut short.
        self.m_journal->remove(key);
        // An upload the service reports as gone has nothing left to abort. Only the end of the
        // message is compared, so text in front of the code does not matter.
        if (!(error.is(DriveError::Kind::Server) && error.message().endsWith(QLatin1String("upload_gone"))))
            co_await self.abortMultipart(fileId);
        co_return Outcome(std::nullopt);
    }
    const QJsonObject& state = answer.value();
    if (state.value(QLatin1String("completed")).toBool(false)) {
        // The key reads only the first and last MiB: another content of this
        // size can share it. The parts recorded before completing tell.
        DriveResult<bool> same = co_await holdsFile(self.m_journal->parts(key), path, size, cancel);
        if (!same.ok())
            co_return std::move(same).error();
        if (!same.value()) {
            log.notice(QStringLiteral("mpu %1: completed with other bytes, starting over").arg(fileId));
            self.m_journal->remove(key);
            co_return Outcome(std::nullopt);
        }
        log.notice(QStringLiteral("mpu %1: already completed").arg(fileId));
        co_return Outcome(Resumed{true, {}});
    }
    // A missing or unreadable size_bytes reads as none, which differs from every number, so that
    // case starts over too.
    if (DriveRows::int64(state.value(QLatin1String("size_bytes"))) != size) {
        log.notice(QStringLiteral("mpu %1: size changed, starting over").arg(fileId));
        self.m_journal->remove(key);
        co_await self.abortMultipart(fileId);
        co_return Outcome(std::nullopt);
    }

    const qint64 partSize = partSizeFor(size);
    const int count = partCount(size);
    const QJsonArray listed = state.value(QLatin1String("parts")).toArray();
    Parts done;
    QHash<int, QString> hashed;
    for (const QJsonValue& value : listed) {
        const QJsonObject part = value.toObject();
        const QJsonValue numberValue = part.value(QLatin1String("part_number"));
        const QJsonValue etag = part.value(QLatin1String("etag"));
        // int64() would also take a decimal string; part numbers are accepted only as JSON
        // numbers.
        if (!numberValue.isDouble())
            continue;
        const std::optional<qint64> number = DriveRows::int64(numberValue);
        // The range check comes before the casts to int below, so they cannot cut the value. With
        // a count of 4, the numbers 0 and 5 are both skipped.
        if (!number || *number < 1 || *number > count || !etag.isString())
            continue;
        const qint64 length = partLength(size, int(*number));
        // A listed part must have exactly the length this file's layout gives it, which for the
        // last part may be shorter than partSize.
        if (DriveRows::int64(part.value(QLatin1String("size"))) != length)
            continue;
        if (cancel.isCancelled())
            co_return DriveError::cancelled();
        // Each local range is hashed once, however often the answer lists it.
        if (!hashed.contains(int(*number))) {
            DriveResult<QString> local = co_await DriveUploads::md5OffThread(path, (*number - 1) * partSize, length);
            if (!local.ok())
                co_return std::move(local).error();
            hashed.insert(int(*number), local.value());
        }
        // The ETag is lowered for the comparison only and kept as the service wrote it. A part
        // that does not match is merely left out of `done`, so it is sent again.
        if (hashed.value(int(*number)) == etag.toString().toLower())
            done.insert(int(*number), etag.toString());
    }

    // Parts that all differ mean someone else's contents, so the upload is left alone, neither
    // aborted nor journaled. An adopted upload with no parts yet is taken over, and one from the
    // journal goes on even when nothing matches.
    if (adopted && !listed.isEmpty() && done.isEmpty()) {
        log.notice(QStringLiteral("mpu %1: open upload of another file with this name, not taken over").arg(fileId));
        co_return Outcome(std::nullopt);
    }
    log.notice(QStringLiteral("mpu %1: resuming, %2 of %3 parts already uploaded").arg(fileId).arg(done.size()).arg(count));
    // Ties the upload to this key, which an adopted one may not have been before.
    self.m_journal->record(key, fileId);
    co_return Outcome(Resumed{false, done});
}

// Answers true once nothing remains to be sent, and false when the caller must begin a new upload.
QCoro::Task<DriveResult<bool>> DriveUploads::finishOpen(QString fileId, QString key, QString path, qint64 size,
                                                        bool adopted, Progress progress, CancelToken cancel) const
{
    const DriveUploads self = *this;
    DriveResult<std::optional<Resumed>> resumed = co_await self.resume(fileId, key, path, size, adopted, cancel);
    if (!resumed.ok())
        co_return std::move(resumed).error();
    const std::optional<Resumed>& outcome = resumed.value();
    if (!outcome)
        co_return false;
    // A completed upload skips the transfer, and `progress` is not called for it here.
    if (!outcome->completed) {
        DriveResult<void> sent = co_await self.uploadParts(fileId, key, path, size, outcome->done, progress, cancel);
        if (!sent.ok())
            co_return std::move(sent).error();
    }
    co_return true;
}

} // namespace nuvaro::drive
