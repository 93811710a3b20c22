// New contents of an existing drive file: staged on the service (one PUT,
// or a resumable multipart upload for large files), then swapped in with a
// check of the version the edit is based on.
#include "drive/DriveUploads.h"

#include "drive/DriveRows.h"
#include "drive/UploadGate.h"
#include "drive/UploadJournal.h"

namespace nuvaro::drive {
namespace {

using platform::CancelToken;

} // namespace

// Large and small files part ways here. The coroutine yields the row that the commit returns, or
// the first error met on the way, so a file that cannot be measured fails before any request is
// sent.
QCoro::Task<DriveResult<DriveItem>> DriveUploads::replaceContents(QString fileId, QString path,
                                                                  std::optional<QString> ifVersion,
                                                                  std::optional<QString> mimeType, Progress progress,
                                                                  CancelToken cancel) const
{
    // A copy of the object lives in the coroutine's own frame, so code that runs after a
    // suspension does not depend on the caller's object still existing.
    const DriveUploads self = *this;
    const DriveResult<qint64> measured = DriveRows::fileSize(path);
    if (!measured.ok())
        co_return measured.error();
    // Measured once and handed down: the size sent to the service, the choice of transfer and the
    // part lengths all follow from this one number.
    const qint64 size = measured.value();
    if (size <= singlePutMaxBytes)
        co_return co_await self.replaceNow(fileId, path, size, ifVersion, mimeType, progress, cancel);
    // Captures by value because the gate gets a callable to start the transfer with; references to
    // this frame's variables would tie it to their lifetime.
    const std::function<QCoro::Task<DriveResult<DriveItem>>()> replace = [=] {
        return self.replaceNow(fileId, path, size, ifVersion, mimeType, progress, cancel);
    };
    co_return co_await self.m_gate->run<DriveItem>(fileId, cancel, replace);
}

QCoro::Task<DriveResult<DriveItem>> DriveUploads::replaceNow(QString fileId, QString path, qint64 size,
                                                             std::optional<QString> ifVersion,
                                                             std::optional<QString> mimeType, Progress progress,
                                                             CancelToken cancel) const
{
    const DriveUploads self = *this;
    // Only large transfers have a journal key (and may go multipart).
    QString key;
    // Declared outside the block below so that it lives until the coroutine ends, through the
    // transfer and the commit, and not just while the key is worked out.
    std::optional<UploadJournal::Sending> sending;
    if (size > singlePutMaxBytes) {
        const DriveResult<QString> fingerprint = UploadJournal::fingerprint(path, size);
        if (!fingerprint.ok())
            co_return fingerprint.error();
        // The key joins the target's id with a fingerprint of the new contents, so a repeated
        // attempt with the same file finds the upload staged earlier.
        key = UploadJournal::replaceKey(fileId, fingerprint.value());
        sending.emplace(*self.m_journal, key);
        // An earlier attempt may have left a staged upload. It came from this journal, hence
        // `adopted` is false. When finishOpen() answers false, resume() has already removed the
        // entry, and the code goes on to stage afresh. A commit made here still checks the
        // `ifVersion` of the present call.
        if (const std::optional<QString> staged = self.m_journal->fileId(key)) {
            DriveResult<bool> finished = co_await self.finishOpen(*staged, key, path, size, false, progress, cancel);
            if (!finished.ok())
                co_return std::move(finished).error();
            if (finished.value())
                co_return co_await self.replaceCommit(fileId, *staged, ifVersion, key, cancel);
        }
    }

    const QJsonObject body{{QStringLiteral("p_file_id"), fileId},
                           {QStringLiteral("p_size"), size},
                           {QStringLiteral("p_mime"), DriveRows::orNull(mimeType)},
                           {QStringLiteral("p_if_version"), DriveRows::orNull(ifVersion)}};
    // The key is empty for a file of at most singlePutMaxBytes.
    DriveResult<QJsonObject> begun =
        co_await self.startMultipart(QStringLiteral("drive_sync_replace_begin"), body, key, cancel);
    if (!begun.ok())
        co_return std::move(begun).error();
    const QJsonObject& answer = begun.value();
    const QJsonValue stagedId = answer.value(QLatin1String("staged_file_id"));
    if (!stagedId.isString())
        co_return DriveError::server(QStringLiteral("drive_sync_replace_begin: no staged_file_id"));
    // The service's answer wins over the caller's type, with a generic type as the last resort.
    // Only the single PUT below uses the result.
    const QJsonValue answeredType = answer.value(QLatin1String("mime_type"));
    const QString contentType = answeredType.isString()
        ? answeredType.toString()
        : mimeType.value_or(QStringLiteral("application/octet-stream"));

    // The answer picks the transfer, but multipart also needs a journal key; without one the code
    // looks for an upload_url instead.
    if (answer.contains(QLatin1String("multipart_id")) && !key.isEmpty()) {
        // Recorded before the first part goes out, so an interrupted transfer can be found again
        // through the key.
        self.m_journal->record(key, stagedId.toString());
        const Parts noneDone;
        DriveResult<void> sent =
            co_await self.uploadParts(stagedId.toString(), key, path, size, noneDone, progress, cancel);
        if (!sent.ok())
            co_return std::move(sent).error();
    } else if (const std::optional<QUrl> url = DriveRows::presignedUrl(answer.value(QLatin1String("upload_url")))) {
        DriveResult<QString> stored = co_await putFile(*url, path, contentType, cancel);
        if (!stored.ok())
            co_return std::move(stored).error();
        // A single PUT reports progress once, with the full size after it has succeeded.
        if (progress)
            progress(size);
    } else {
        co_return DriveError::server(QStringLiteral("drive_sync_replace_begin: no upload_url"));
    }
    co_return co_await self.replaceCommit(fileId, stagedId.toString(), ifVersion, key, cancel);
}

QCoro::Task<DriveResult<DriveItem>> DriveUploads::replaceCommit(QString fileId, QString stagedId,
                                                                std::optional<QString> ifVersion, QString key,
                                                                CancelToken cancel) const
{
    const DriveUploads self = *this;
    const QJsonObject body{{QStringLiteral("p_file_id"), fileId},
                           {QStringLiteral("p_staged_file_id"), stagedId},
                           {QStringLiteral("p_if_version"), DriveRows::orNull(ifVersion)}};
    DriveResult<QJsonObject> answer =
        co_await self.commitCall(QStringLiteral("drive_sync_replace_commit"), body, cancel);
    if (!answer.ok())
        co_return std::move(answer).error();
    // The whole answer is the new row, so it goes through the same checks as a listed one.
    DriveResult<DriveItem> row = DriveRows::item(QJsonValue(answer.value()));
    // The entry goes only after a readable row has come back. If the commit fails, a later attempt
    // with the same contents still finds the staged file and can go straight to the commit when
    // its upload is complete.
    if (row.ok() && !key.isEmpty())
        self.m_journal->remove(key);
    co_return row;
}

} // namespace nuvaro::drive
