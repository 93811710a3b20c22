// The full-quality replace: a drive file's content swapped for a local
// file's, staged on the service and committed in one step.
#include "capture/client/AnswerUrl.h"
#include "capture/client/LivePartPlan.h"
#include "capture/client/LiveUpload.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include <cerrno>

namespace nuvaro::capture {
namespace {

using platform::CancelToken;

// Stands in when the begin answer has no readable part_size_bytes. A number that is read but lies
// below 1 is refused, not replaced by this.
constexpr qint64 kDefaultPartSize = 5'242'880;
// Counts calls, not retries: four calls leave room for at most three sleeps of kBusyWait.
constexpr int kBusyCalls = 4;
constexpr double kBusyWait = 15;
constexpr int kMissingCalls = 3;

// errno may still be 0 when a failure did not come from a system call; EIO then keeps the error
// from carrying a success code.
int lastErrno() { return errno ? errno : EIO; }

// Narrows the transport's any-JSON answer to an object. The transport is held by reference across
// the await, so the caller must keep it alive until the task ends; name and params are copies in
// this coroutine's own frame.
QCoro::Task<CaptureResult<QJsonObject>> objectCall(const LiveUploadTransport& transport, QString name,
                                                   QJsonObject params, CancelToken cancel)
{
    CaptureResult<QJsonValue> answer = co_await transport.rpc(name, params, cancel);
    if (!answer.ok())
        co_return std::move(answer).error();
    // An empty answer reaches this point as null, so it fails here like an array or a number
    // would.
    if (!answer.value().isObject())
        co_return LiveUpload::failure(name + QStringLiteral(" returned no object"));
    co_return answer.value().toObject();
}

// The staged content in parts; one part in memory at a time.
QCoro::Task<CaptureResult<void>> sendParts(const LiveUploadTransport& transport, QString stagedId, QString file,
                                           qint64 size, qint64 partSize, CancelToken cancel)
{
    QFile reader(file);
    if (!reader.open(QIODevice::ReadOnly))
        co_return CaptureError::file(QStringLiteral("cannot open the file"), lastErrno());
    QJsonArray parts;
    // Part numbers start at 1, and the loop has no bound of its own: it ends when the plan has no
    // range left for the number. Each part is awaited before the next is read, so `parts` lists
    // them in ascending order.
    for (qint64 number = 1;; ++number) {
        const std::optional<LivePartPlan::ByteRange> range = LivePartPlan::range(number, partSize, size, true);
        if (!range)
            break;
        if (!reader.seek(range->lower))
            co_return CaptureError::file(QStringLiteral("cannot seek in the file"), lastErrno());
        const QByteArray data = reader.read(range->length());
        // The returned byte array cannot tell a failed read from the end of the file, so the
        // device's error state is asked.
        if (reader.error() != QFileDevice::NoError)
            co_return CaptureError::file(QStringLiteral("cannot read the file"), lastErrno());
        // (Parameters are made before each co_await: g++ 12 fails on string
        // literals in braced lists inside one.)
        const QJsonObject partParams{{QStringLiteral("p_file_id"), stagedId}, {QStringLiteral("p_part_number"), number}};
        // Every part gets its own URL, requested just before it is used.
        CaptureResult<QJsonObject> answer =
            co_await objectCall(transport, QStringLiteral("files_mpu_part_url"), partParams, cancel);
        if (!answer.ok())
            co_return std::move(answer).error();
        const std::optional<QUrl> url = httpUrl(answer.value().value(QLatin1String("part_url")));
        if (!url)
            co_return LiveUpload::failure(QStringLiteral("files_mpu_part_url: no part_url"));
        CaptureResult<QString> etag =
            co_await transport.putPart(*url, data, QStringLiteral("application/octet-stream"), cancel);
        if (!etag.ok())
            co_return std::move(etag).error();
        parts.append(QJsonObject{{QStringLiteral("part_number"), number}, {QStringLiteral("etag"), etag.value()}});
    }
    const QJsonObject completeParams{{QStringLiteral("p_file_id"), stagedId}, {QStringLiteral("p_parts"), parts}};
    // The parts count as one object only after this call, so it has to succeed before
    // replaceFull() goes on to commit. The answer's fields are not read.
    CaptureResult<QJsonObject> done =
        co_await objectCall(transport, QStringLiteral("files_mpu_complete"), completeParams, cancel);
    if (!done.ok())
        co_return std::move(done).error();
    co_return CaptureResult<void>();
}

} // namespace

const QStringList& LiveUpload::skipCodes()
{
    static const QStringList codes{QStringLiteral("trimmed"), QStringLiteral("not_preview"),
                                   QStringLiteral("file_changed"), QStringLiteral("not_found"),
                                   QStringLiteral("file_not_found")};
    return codes;
}

// Gives back the service's code itself, which becomes the reason of the skipped outcome. An error
// with no readable code, or with one outside the list, gives nothing and stays an error for the
// caller.
std::optional<QString> LiveUpload::skipReason(const CaptureError& error)
{
    const std::optional<QString> code = errorCode(error);
    if (code && skipCodes().contains(*code))
        return code;
    return std::nullopt;
}

// Ends in one of three ways: replaced, skipped with a reason, or an error. The parameters are
// taken by value because the coroutine outlives the call expression; its shared pointer keeps the
// transport alive for the helpers, which only borrow it. The new content goes to a staged id, and
// the drive file's own id is paired with it only in the commit.
QCoro::Task<CaptureResult<LiveUpload::ReplaceOutcome>> LiveUpload::replaceFull(
    std::shared_ptr<const LiveUploadTransport> transport, QString fileId, QString file,
    std::optional<qint64> durationMs, QString mime, std::optional<QString> quality, Sleep sleep, CancelToken cancel)
{
    if (!sleep)
        sleep = &LiveUpload::clockSleep;
    // Absent optional values are sent as explicit JSON nulls, so the calls have the same set of
    // keys each time.
    const QJsonValue null(QJsonValue::Null);

    // 1. The size.
    const QFileInfo info(file);
    if (!info.exists())
        co_return CaptureError::file(QStringLiteral("cannot read the file's attributes"), ENOENT);
    const qint64 size = info.size();
    // Decided before the begin call, so an empty file never opens a staged upload.
    if (size <= 0)
        co_return ReplaceOutcome::skipped(QStringLiteral("empty file"));

    // 2. Begin, waiting out "busy".
    const QJsonObject beginParams{{QStringLiteral("p_file_id"), fileId},
                                  {QStringLiteral("p_size"), size},
                                  {QStringLiteral("p_mime"), mime},
                                  {QStringLiteral("p_if_version"), null},
                                  {QStringLiteral("p_quality"), quality ? QJsonValue(*quality) : null}};
    QJsonObject begin;
    for (int attempt = 0;; ++attempt) {
        CaptureResult<QJsonObject> answer =
            co_await objectCall(*transport, QStringLiteral("drive_sync_replace_begin"), beginParams, cancel);
        if (answer.ok()) {
            begin = answer.value();
            break;
        }
        // Skip codes are checked before the retry rule: waiting would not change them, and the
        // caller gets an outcome instead of an error.
        if (const std::optional<QString> reason = skipReason(answer.error()))
            co_return ReplaceOutcome::skipped(*reason);
        // attempt + 1 is the number of calls made so far. On the fourth, attempt is 3 and 3 + 1 >=
        // 4, so the busy error is returned without another sleep. An error without a code compares
        // unequal to "busy" and is returned at once.
        if (errorCode(answer.error()) != QLatin1String("busy") || attempt + 1 >= kBusyCalls)
            co_return std::move(answer).error();
        // A sleep that fails, for instance by cancellation, ends the replace with its own error.
        CaptureResult<void> slept = co_await sleep(kBusyWait, cancel);
        if (!slept.ok())
            co_return std::move(slept).error();
    }

    // 3. The staged id.
    const QJsonValue stagedValue = begin.value(QLatin1String("staged_file_id"));
    if (!stagedValue.isString())
        co_return failure(QStringLiteral("drive_sync_replace_begin: no staged_file_id"));
    const QString stagedId = stagedValue.toString();

    // The key's presence alone selects the multipart path; its value is not read.
    if (begin.contains(QLatin1String("multipart_id"))) {
        // 4. In parts. A part size below 1 would never end the part loop.
        const qint64 partSize = int64(begin.value(QLatin1String("part_size_bytes"))).value_or(kDefaultPartSize);
        if (partSize < 1)
            co_return failure(QStringLiteral("drive_sync_replace_begin: bad part_size_bytes"));
        CaptureResult<void> sent = co_await sendParts(*transport, stagedId, file, size, partSize, cancel);
        if (!sent.ok())
            co_return std::move(sent).error();
    } else {
        // 5. In one piece.
        const std::optional<QUrl> url = httpUrl(begin.value(QLatin1String("upload_url")));
        if (!url)
            co_return failure(QStringLiteral("drive_sync_replace_begin: no upload_url"));
        const QJsonValue stagedMime = begin.value(QLatin1String("mime_type"));
        // The type named in the begin answer wins over the caller's, which serves only when that
        // answer has none.
        const QString contentType = stagedMime.isString() ? stagedMime.toString() : mime;
        QByteArray bytes;
        {
            // The inner scope closes the file before the upload starts. The whole content sits in
            // memory here, unlike on the multipart path.
            QFile reader(file);
            if (!reader.open(QIODevice::ReadOnly))
                co_return CaptureError::file(QStringLiteral("cannot open the file"), lastErrno());
            bytes = reader.readAll();
            if (reader.error() != QFileDevice::NoError)
                co_return CaptureError::file(QStringLiteral("cannot read the file"), lastErrno());
        }
        CaptureResult<QString> put = co_await transport->putPart(*url, bytes, contentType, cancel);
        if (!put.ok())
            co_return std::move(put).error();
    }

    // 6. Commit, waiting for the staged object to show.
    const QJsonObject commitParams{{QStringLiteral("p_file_id"), fileId},
                                   {QStringLiteral("p_staged_file_id"), stagedId},
                                   {QStringLiteral("p_if_version"), null},
                                   {QStringLiteral("p_duration_ms"), durationMs ? QJsonValue(*durationMs) : null}};
    // Only "r2_object_missing" is tried again, with growing sleeps: 1 after the first call, 2
    // after the second, and the third failure is returned. The upload itself is not repeated.
    for (int attempt = 0;; ++attempt) {
        CaptureResult<QJsonObject> answer =
            co_await objectCall(*transport, QStringLiteral("drive_sync_replace_commit"), commitParams, cancel);
        if (answer.ok())
            break;
        // The file can change or vanish while the content uploads, so the skip codes count here as
        // well as at the begin call.
        if (const std::optional<QString> reason = skipReason(answer.error()))
            co_return ReplaceOutcome::skipped(*reason);
        if (errorCode(answer.error()) != QLatin1String("r2_object_missing") || attempt + 1 >= kMissingCalls)
            co_return std::move(answer).error();
        CaptureResult<void> slept = co_await sleep(double(attempt + 1), cancel);
        if (!slept.ok())
            co_return std::move(slept).error();
    }
    co_return ReplaceOutcome::replaced();
}

} // namespace nuvaro::capture
