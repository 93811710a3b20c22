// Multipart uploads: the retry rule of the upload calls, starting an upload
// (releasing interrupted ones when storage is full), sending the parts four
// at a time, completing and aborting, and the part rules.
#include "drive/DriveUploads.h"

#include "drive/DriveRows.h"
#include "drive/UploadGate.h"
#include "drive/UploadJournal.h"
#include "platform/Digest.h"
#include "platform/net/PresignedPut.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include <cerrno>
#include <vector>

namespace nuvaro::drive {
namespace {

using platform::CancelToken;
using platform::Clock;

constexpr qint64 kMiB = 1024 * 1024;
// Reads for hashing go in slices of this size.
constexpr qint64 kHashSlice = 1024 * 1024;

// A code of 0 would read as success, so EIO replaces it. The Foreign kind also makes canResume()
// say no: an upload whose file can't be read is aborted, not kept.
DriveError fileReadFailure(int code, const QString& what)
{
    return DriveError::foreign(
        platform::fp::Error(QString::fromLatin1(platform::fp::ErrorDomain::posix), code ? code : EIO, what));
}

// The parts of one uploadParts() run, shared by its senders.
struct PartRun {
    QString fileId;
    QString path;
    qint64 size = 0;
    QList<int> toSend;
    // Index into toSend of the next part to take, not a part number.
    qsizetype next = 0;
    // ETags by part number: those of parts stored earlier plus those the senders add.
    DriveUploads::Parts parts;
    // The first failure only; once it is set, no sender takes another part.
    std::optional<DriveError> failure;
    DriveUploads::Progress progress;
    CancelToken cancel;
};

} // namespace

DriveUploads::DriveUploads(DriveApi& api) : DriveUploads(api, UploadJournal::shared(), UploadGate::large()) {}

// Keeps pointers without owning anything: the api, journal and gate must outlive this object and
// also the copies that running coroutines hold in `self`.
DriveUploads::DriveUploads(DriveApi& api, UploadJournal& journal, UploadGate& gate)
    : m_api(&api), m_journal(&journal), m_gate(&gate)
{
}

// ---- Rules ----

qint64 DriveUploads::partSizeFor(qint64 size)
{
    // Rounds up twice: to the smallest size that fits the file into maxParts parts, then to whole
    // MiB, so 5 MiB and one byte become 6 MiB. Rounding down could need more than maxParts parts.
    // The result depends on `size` alone, so a resumed upload cuts the file at the same places.
    const qint64 perPart = (size + maxParts - 1) / maxParts;
    const qint64 wholeMiB = (perPart + kMiB - 1) / kMiB * kMiB;
    return std::max(minPartSize, wholeMiB);
}

int DriveUploads::partCount(qint64 size)
{
    // Rounds up so that a short last part counts; an empty file has no parts.
    const qint64 part = partSizeFor(size);
    return int((size + part - 1) / part);
}

// `number` counts from 1. Were the part size 8 MiB, a file of 20 MiB would have parts of 8, 8 and
// 4 MiB, and the clamp would give part 4 a length of 0 instead of a negative one.
qint64 DriveUploads::partLength(qint64 size, int number)
{
    const qint64 part = partSizeFor(size);
    return std::clamp<qint64>(size - qint64(number - 1) * part, 0, part);
}

// Hashes one range in slices, so memory use doesn't grow with the part. There are three outcomes:
// the hex digest, an error when the file can't be read, and an empty string when the range reaches
// past the end of the file. Callers must tell the last one from a digest.
DriveResult<QString> DriveUploads::md5(const QString& path, qint64 offset, qint64 length)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return fileReadFailure(errno, QStringLiteral("cannot open the file to hash a part"));
    if (!file.seek(offset))
        return fileReadFailure(errno, QStringLiteral("cannot seek in the file to hash a part"));
    platform::Digest digest(platform::Digest::Algorithm::Md5);
    qint64 left = length;
    while (left > 0) {
        const QByteArray slice = file.read(std::min(left, kHashSlice));
        if (slice.isEmpty()) {
            if (file.error() != QFileDevice::NoError)
                return fileReadFailure(errno, QStringLiteral("cannot read the file to hash a part"));
            return QString(); // the file ends before the range does
        }
        digest.add(slice);
        left -= slice.size();
    }
    return QString::fromLatin1(digest.hex());
}

bool DriveUploads::isTransient(const DriveError& error)
{
    if (error.is(DriveError::Kind::Offline))
        return true;
    // Goes by the wording of the message: "PUT HTTP 503" is transient and "PUT HTTP 403" is not,
    // so rewording such messages changes which calls are repeated.
    return error.is(DriveError::Kind::Server)
        && (error.message().startsWith(QLatin1String("network:")) || error.message().contains(QLatin1String("HTTP 5")));
}

bool DriveUploads::canResume(const DriveError& error)
{
    // Decides in uploadParts() whether a broken upload stays in the journal or is aborted.
    // Cancelling and a refused token say nothing against the parts already stored, so they keep
    // it.
    switch (error.kind()) {
    case DriveError::Kind::Cancelled:
    case DriveError::Kind::Unauthorized:
        return true;
    case DriveError::Kind::Server:
        return isTransient(error) || error.message().endsWith(QLatin1String("r2_list_failed"));
    default:
        return isTransient(error);
    }
}

// ---- The upload retry rule ----

QCoro::Task<DriveResult<QJsonObject>> DriveUploads::callWithRetry(QString function, QJsonObject body,
                                                                  CancelToken cancel) const
{
    // Copied into the coroutine's frame, because the object it was called on may be gone after the
    // first suspension. The other non-static member coroutines here do the same.
    const DriveUploads self = *this;
    int delay = 1;
    bool refreshed = false;
    while (true) {
        DriveResult<QJsonObject> answer = co_await self.m_api->object(function, body, cancel);
        if (answer.ok())
            co_return answer;
        const DriveError& error = answer.error();
        // One refresh per call, without a delay and without using up a retry. A second
        // Unauthorized is not transient and is returned below.
        if (error.is(DriveError::Kind::Unauthorized) && !refreshed) {
            const DriveApi::TokenProvider refresh = self.m_api->refreshProvider();
            std::optional<QString> token;
            if (refresh)
                token = co_await refresh();
            if (!token || token->isEmpty())
                co_return DriveError::unauthorized();
            refreshed = true;
            continue;
        }
        // The waits are 1, 2, 4 and 8 seconds; then `delay` is 16 and the fifth transient failure
        // is returned.
        if (delay > 8 || !isTransient(error))
            co_return answer;
        const std::chrono::seconds wait(delay);
        if (!co_await Clock::current().sleep(wait, cancel))
            co_return DriveError::cancelled();
        delay *= 2;
    }
}

// ---- Starting, aborting ----

QCoro::Task<DriveResult<QJsonObject>> DriveUploads::startMultipart(QString function, QJsonObject body, QString key,
                                                                   CancelToken cancel) const
{
    // Calls the service without callWithRetry() and reacts only to full storage: the uploads taken
    // from the journal are aborted one after another and the start is tried once more. That second
    // answer is final, whether it succeeded or not.
    const DriveUploads self = *this;
    DriveResult<QJsonObject> answer = co_await self.m_api->object(function, body, cancel);
    if (answer.ok() || !answer.error().is(DriveError::Kind::QuotaExceeded))
        co_return answer;
    const QStringList interrupted = self.m_journal->takeAll(key);
    if (interrupted.isEmpty())
        co_return DriveError::quotaExceeded();
    self.m_api->log().notice(
        QStringLiteral("quota full: releasing %1 interrupted upload(s) and retrying").arg(interrupted.size()));
    for (const QString& fileId : interrupted)
        co_await self.abortMultipart(fileId);
    co_return co_await self.m_api->object(function, body, cancel);
}

QCoro::Task<void> DriveUploads::abortMultipart(QString fileId) const
{
    const DriveUploads self = *this;
    // A token of its own: cancelling the upload must not stop its abort.
    // Bodies are built outside co_await expressions: GCC 12 miscompiles
    // string literals in initializer lists there.
    const QJsonObject body{{QStringLiteral("p_file_id"), fileId}};
    const CancelToken own;
    // A failed abort is only logged; callers get no sign of it and go on.
    DriveResult<QJsonObject> answer = co_await self.callWithRetry(QStringLiteral("files_mpu_abort"), body, own);
    if (answer.ok())
        self.m_api->log().notice(QStringLiteral("mpu %1: aborted").arg(fileId));
    else
        self.m_api->log().error(QStringLiteral("mpu %1: abort failed: %2").arg(fileId, answer.error().description()));
}

// ---- Parts ----

namespace {

// Takes parts from the run in ascending order until none is left or one
// fails; `partsInFlight` of these run at once, so the next part starts as
// soon as any one finishes.
QCoro::Task<> sendParts(DriveUploads self, std::shared_ptr<PartRun> run)
{
    while (!run->failure && run->next < run->toSend.size()) {
        // The number is taken and `next` advanced before any co_await, so no two senders get the
        // same part. No lock guards the run, so its senders must all resume on one thread.
        const int number = run->toSend[run->next++];
        const qint64 offset = qint64(number - 1) * DriveUploads::partSizeFor(run->size);
        const qint64 length = DriveUploads::partLength(run->size, number);
        DriveResult<QString> etag = co_await self.uploadPart(run->fileId, number, run->path, offset, length, run->cancel);
        if (!etag.ok()) {
            // Cancelling the group makes other senders fail with Cancelled. The first failure must
            // not be overwritten by that, since canResume() accepts Cancelled and would keep an
            // upload that has to be aborted.
            if (!run->failure) {
                run->failure = std::move(etag).error();
                run->cancel.cancel(); // the other parts stop at their next step
            }
            co_return;
        }
        run->parts.insert(number, etag.value());
        if (run->progress)
            run->progress(length);
    }
}

} // namespace

QCoro::Task<DriveResult<void>> DriveUploads::uploadParts(QString fileId, QString key, QString path, qint64 size,
                                                         Parts done, Progress progress, CancelToken cancel) const
{
    const DriveUploads self = *this;
    const UploadJournal::Sending sending(*self.m_journal, key);
    const platform::SystemLogger& log = self.m_api->log();
    const qint64 partSize = partSizeFor(size);
    const int count = partCount(size);
    const QDateTime started = Clock::current().now();

    auto run = std::make_shared<PartRun>();
    run->fileId = fileId;
    run->path = path;
    run->size = size;
    // Take a file of 20 MiB in parts of 8 MiB, with parts 1 and 3 done: `stored` becomes 12 MiB
    // and toSend holds part 2. Progress receives amounts to add, not totals: 12 MiB first, then 8
    // MiB once part 2 is sent.
    qint64 stored = 0;
    for (int number = 1; number <= count; ++number) {
        if (done.contains(number))
            stored += partLength(size, number);
        else
            run->toSend.append(number);
    }
    if (stored > 0 && progress)
        progress(stored);
    log.notice(QStringLiteral("mpu %1: %2 B in %3 parts of %4 B (%5 to send), %6 in flight")
                   .arg(fileId)
                   .arg(size)
                   .arg(count)
                   .arg(partSize)
                   .arg(run->toSend.size())
                   .arg(partsInFlight));

    run->parts = done;
    run->progress = progress;
    const platform::ChildCancel group(cancel);
    run->cancel = group.token();
    // QCoro tasks start running when they are created, so the senders work side by side although
    // they are awaited one by one. All are awaited even after a failure, so no part is still being
    // sent when the upload is completed or aborted.
    std::vector<QCoro::Task<>> senders;
    for (int i = 0; i < partsInFlight && i < run->toSend.size(); ++i)
        senders.push_back(sendParts(self, run));
    for (QCoro::Task<>& sender : senders)
        co_await sender;

    std::optional<DriveError> failure = run->failure;
    if (!failure) {
        // Kept before completing: a completed upload found again later is
        // taken only when these still match the file (see resume()).
        self.m_journal->recordParts(key, fileId, run->parts);
        // Without a failure each number from 1 to `count` has an ETag, from `done` or from a
        // sender. The list names all parts in order, not just those sent in this run.
        QJsonArray listed;
        for (int number = 1; number <= count; ++number)
            listed.append(QJsonObject{{QStringLiteral("part_number"), number},
                                      {QStringLiteral("etag"), run->parts.value(number)}});
        const QJsonObject body{{QStringLiteral("p_file_id"), fileId}, {QStringLiteral("p_parts"), listed}};
        DriveResult<QJsonObject> completed =
            co_await self.callWithRetry(QStringLiteral("files_mpu_complete"), body, cancel);
        if (completed.ok()) {
            // The lower bound keeps the division from meeting zero. Bytes stored earlier don't
            // count towards the speed: 100 MiB with 40 MiB stored, finished in 30 seconds, is
            // logged as 2.0 MiB/s.
            const double seconds = std::max(0.001, started.msecsTo(Clock::current().now()) / 1000.0);
            const double speed = double(size - stored) / seconds / double(kMiB);
            log.notice(QStringLiteral("mpu %1: done in %2 s, %3 MiB/s")
                           .arg(fileId)
                           .arg(qint64(seconds))
                           .arg(QString::number(speed, 'f', 1)));
            co_return DriveResult<void>();
        }
        failure = std::move(completed).error();
    }

    // A failed part and a failed completion both end here, with the same choice between keeping
    // and aborting.
    if (canResume(*failure)) {
        log.notice(QStringLiteral("mpu %1: interrupted (%2), kept for resume").arg(fileId, failure->description()));
        self.m_journal->record(key, fileId);
    } else {
        log.error(QStringLiteral("mpu %1: failed (%2), aborting").arg(fileId, failure->description()));
        // Removed before the abort, so the entry is gone even if the abort fails.
        self.m_journal->remove(key);
        co_await self.abortMultipart(fileId);
    }
    co_return *failure;
}

QCoro::Task<DriveResult<QString>> DriveUploads::uploadPart(QString fileId, int number, QString path, qint64 offset,
                                                           qint64 length, CancelToken cancel) const
{
    const DriveUploads self = *this;
    {
        // The bytes are streamed from the file during the PUT; a file that no
        // longer holds the whole part fails here, before anything is sent.
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            co_return fileReadFailure(errno, QStringLiteral("cannot open the file to send a part"));
        // This error is not transient, so a file that has become shorter ends the upload with an
        // abort.
        if (file.size() < offset + length)
            co_return DriveError::server(QStringLiteral("part %1: short read").arg(number));
    }
    int renewals = 0;
    while (true) {
        if (cancel.isCancelled())
            co_return DriveError::cancelled();
        const QJsonObject body{{QStringLiteral("p_file_id"), fileId}, {QStringLiteral("p_part_number"), number}};
        DriveResult<QJsonObject> answer = co_await self.callWithRetry(QStringLiteral("files_mpu_part_url"), body, cancel);
        if (!answer.ok())
            co_return std::move(answer).error();
        const std::optional<QUrl> url = DriveRows::presignedUrl(answer.value().value(QLatin1String("part_url")));
        if (!url)
            co_return DriveError::server(QStringLiteral("files_mpu_part_url: no part_url"));
        DriveResult<QString> etag =
            co_await putRange(*url, path, offset, length, QStringLiteral("application/octet-stream"), cancel);
        // The comparison needs the exact text that putWithRetry() builds for a 403, so the two
        // must change together. Other failures return at once; a third 403, after two renewals, is
        // returned as well.
        if (etag.ok() || etag.error() != DriveError::server(QStringLiteral("PUT HTTP 403")) || renewals >= 2)
            co_return etag;
        ++renewals; // the URL went stale: ask for a new one
    }
}

// ---- Storage PUTs ----

QCoro::Task<DriveResult<QString>> DriveUploads::putWithRetry(QString contentType, Send send, CancelToken cancel)
{
    // Only failures to reach storage are tried again: any other transfer
    // failure would fail the same way.
    platform::PresignedPutPolicy policy{
        .attempts = 3,
        .idleTimeout = kPutTimeout,
        .retriesTransferError =
            [](const platform::HttpError& error) {
                return DriveApi::networkError(error).is(DriveError::Kind::Offline);
            },
    };
    const platform::PresignedPutOutcome outcome =
        co_await platform::putPresignedWithRetry(send, contentType, policy, cancel);
    if (outcome.cancelled)
        co_return DriveError::cancelled();
    if (outcome.etag) {
        QString etag = QString::fromLatin1(*outcome.etag);
        co_return etag;
    }
    if (outcome.transferError)
        co_return DriveApi::networkError(*outcome.transferError);
    // The status stays in the message because uploadPart() looks for 403 in it and isTransient()
    // for the 5xx range.
    co_return DriveError::server(QStringLiteral("PUT HTTP %1").arg(outcome.status));
}

QCoro::Task<DriveResult<QString>> DriveUploads::putFile(QUrl url, QString path, QString contentType,
                                                        CancelToken cancel)
{
    // Callables are named, never temporaries of a co_await expression: GCC 12
    // destroys such temporaries twice.
    Send send = [url, path](platform::StorageOptions options) {
        return platform::StorageClient::putFile(url, path, std::move(options));
    };
    co_return co_await putWithRetry(contentType, send, cancel);
}

QCoro::Task<DriveResult<QString>> DriveUploads::putRange(QUrl url, QString path, qint64 offset, qint64 length,
                                                         QString contentType, CancelToken cancel)
{
    // May be called once per attempt, so it holds its own copies of the path and range, and each
    // attempt sends the same range.
    Send send = [url, path, offset, length](platform::StorageOptions options) {
        return platform::StorageClient::putFileRange(url, path, offset, length, std::move(options));
    };
    co_return co_await putWithRetry(contentType, send, cancel);
}

} // namespace nuvaro::drive
