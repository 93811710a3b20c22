// New files: the choice between one PUT and a multipart upload, the single
// road with its commit, and the multipart road through the gate, resuming
// what an earlier attempt left open.
#include "drive/DriveUploads.h"

#include "drive/DriveRows.h"
#include "drive/UploadGate.h"
#include "drive/UploadJournal.h"

namespace nuvaro::drive {
namespace {

using platform::CancelToken;
using platform::Clock;

} // namespace

// Measures the file once, sends it by one of two roads and reads the row back. Both roads return
// only the file's id, which is why item() is called at the end.
QCoro::Task<DriveResult<DriveItem>> DriveUploads::upload(QString path, QString name, std::optional<QString> parentId,
                                                         std::optional<QString> mimeType, Progress progress,
                                                         CancelToken cancel) const
{
    // The copy lives in the coroutine's frame, so the caller's handle may go away while this call
    // is suspended.
    const DriveUploads self = *this;
    const DriveResult<qint64> measured = DriveRows::fileSize(path);
    if (!measured.ok())
        co_return measured.error();
    const qint64 size = measured.value();
    const QString contentType = mimeType.value_or(DriveRows::mimeType(name));
    // Either road sends this body as it is. multipartRoad() also reads the folder and the name
    // back out of it, so the keys here and there must stay the same.
    const QJsonObject body{{QStringLiteral("p_folder_id"), DriveRows::orNull(parentId)},
                           {QStringLiteral("p_chat_id"), QJsonValue(QJsonValue::Null)},
                           {QStringLiteral("p_channel_id"), QJsonValue(QJsonValue::Null)},
                           {QStringLiteral("p_name"), name},
                           {QStringLiteral("p_mime"), contentType},
                           {QStringLiteral("p_size"), size}};

    // No co_await inside a conditional expression: GCC 12 miscompiles it.
    DriveResult<QString> fileId;
    if (size <= singlePutMaxBytes) {
        fileId = co_await self.singleRoad(path, size, body, contentType, progress, cancel);
    } else {
        // The gate may start the road only after a wait, so everything is captured by value.
        const std::function<QCoro::Task<DriveResult<QString>>()> road = [self, path, size, body, progress, cancel] {
            return self.multipartRoad(path, size, body, progress, cancel);
        };
        fileId = co_await self.m_gate->run<QString>(name, cancel, road);
    }
    if (!fileId.ok())
        co_return std::move(fileId).error();
    co_return co_await self.m_api->item(fileId.value(), cancel);
}

// Presign, PUT, commit, in that order. Nothing is written to the journal, so a failed attempt
// begins again with a new presign.
QCoro::Task<DriveResult<QString>> DriveUploads::singleRoad(QString path, qint64 size, QJsonObject body,
                                                           QString contentType, Progress progress, CancelToken cancel) const
{
    const DriveUploads self = *this;
    DriveResult<QJsonObject> answer =
        co_await self.m_api->object(QStringLiteral("files_presigned_upload_url"), body, cancel);
    if (!answer.ok())
        co_return std::move(answer).error();
    const QJsonValue fileId = answer.value().value(QLatin1String("file_id"));
    const std::optional<QUrl> url = DriveRows::presignedUrl(answer.value().value(QLatin1String("upload_url")));
    // Checked before any byte is sent: the URL is needed for the PUT, the id for the commit.
    if (!fileId.isString() || !url)
        co_return DriveError::server(QStringLiteral("bad presign response"));

    DriveResult<QString> stored = co_await putFile(*url, path, contentType, cancel);
    if (!stored.ok())
        co_return std::move(stored).error();
    // One call with the whole size, made after storage has accepted the file and before the
    // commit.
    if (progress)
        progress(size);
    const QJsonObject commitBody{{QStringLiteral("p_file_id"), fileId.toString()}};
    DriveResult<QJsonObject> committed =
        co_await self.commitCall(QStringLiteral("files_commit_upload"), commitBody, cancel);
    if (!committed.ok())
        co_return std::move(committed).error();
    co_return fileId.toString();
}

QCoro::Task<DriveResult<QJsonObject>> DriveUploads::commitCall(QString function, QJsonObject body,
                                                               CancelToken cancel) const
{
    const DriveUploads self = *this;
    // Attempts 0, 1 and 2 make at most three rounds, with waits of 1 s and 2 s between them. Each
    // round runs the full retry rule of callWithRetry().
    for (int attempt = 0;; ++attempt) {
        // Under the retry rule: a commit whose answer was lost is sent again,
        // and the service answers the repeat of a done commit as done.
        DriveResult<QJsonObject> answer = co_await self.callWithRetry(function, body, cancel);
        if (answer.ok())
            co_return answer;
        // Only the end of the message is compared, because mapError() puts the function's name in
        // front of the code.
        const DriveError& error = answer.error();
        // The storage may not show the object at once.
        const bool notVisibleYet =
            error.is(DriveError::Kind::Server) && error.message().endsWith(QLatin1String("r2_object_missing"));
        if (!notVisibleYet || attempt >= 2)
            co_return answer;
        const std::chrono::seconds wait(attempt + 1);
        if (!co_await Clock::current().sleep(wait, cancel))
            co_return DriveError::cancelled();
    }
}

// Looks for an open upload first in the journal, then on the service, and starts a new one only
// when neither gives one that can be finished.
QCoro::Task<DriveResult<QString>> DriveUploads::multipartRoad(QString path, qint64 size, QJsonObject body,
                                                              Progress progress, CancelToken cancel) const
{
    const DriveUploads self = *this;
    // The body holds JSON null for the root, which becomes "no parent" here.
    const std::optional<QString> parentId = body.value(QLatin1String("p_folder_id")).isString()
        ? std::optional<QString>(body.value(QLatin1String("p_folder_id")).toString())
        : std::nullopt;
    const QString name = body.value(QLatin1String("p_name")).toString();

    const DriveResult<QString> fingerprint = UploadJournal::fingerprint(path, size);
    if (!fingerprint.ok())
        co_return fingerprint.error();
    // The fingerprint is part of the key, so a later attempt with the same folder, name and file
    // finds this upload's entry again.
    const QString key = UploadJournal::newFileKey(parentId, name, fingerprint.value());
    // From here to the end this upload's entry is not released for quota.
    const UploadJournal::Sending sending(*self.m_journal, key);

    std::optional<QString> candidate = self.m_journal->fileId(key);
    // Must be taken before the search below fills `candidate`; afterwards an id from the journal
    // and one from the service look alike.
    const bool adopted = !candidate;
    if (!candidate) {
        DriveResult<std::optional<QString>> found = co_await self.findResumable(parentId, name, size, cancel);
        if (!found.ok())
            co_return std::move(found).error();
        candidate = found.value();
    }
    // When the open upload cannot be used, finishOpen() gives false and control falls through to a
    // fresh start.
    if (candidate) {
        DriveResult<bool> finished = co_await self.finishOpen(*candidate, key, path, size, adopted, progress, cancel);
        if (!finished.ok())
            co_return std::move(finished).error();
        if (finished.value()) {
            self.m_journal->remove(key);
            co_return *candidate;
        }
    }

    DriveResult<QJsonObject> started = co_await self.startMultipart(QStringLiteral("files_mpu_init"), body, key, cancel);
    if (!started.ok())
        co_return std::move(started).error();
    const QJsonValue fileId = started.value().value(QLatin1String("file_id"));
    if (!fileId.isString())
        co_return DriveError::server(QStringLiteral("files_mpu_init: no file_id"));
    // Recorded before the first part is sent, so that an interruption during the parts leaves an
    // id to resume from.
    self.m_journal->record(key, fileId.toString());
    const Parts noneDone;
    DriveResult<void> sent = co_await self.uploadParts(fileId.toString(), key, path, size, noneDone, progress, cancel);
    if (!sent.ok())
        co_return std::move(sent).error();
    // Reached only on success; after a failure uploadParts() has already decided whether the entry
    // stays.
    self.m_journal->remove(key);
    co_return fileId.toString();
}

} // namespace nuvaro::drive
