// Uploading a finished capture file: the capture folder, one PUT or a
// multipart upload with parts one after another, and the share link.
#include "capture/client/CaptureAPI.h"
#include "capture/client/AnswerUrl.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include <algorithm>
#include <cerrno>

namespace nuvaro::capture {
namespace {

using platform::CancelToken;

// A JSON number with an integral value that fits in 64 bits, read exactly;
// a quoted number is text, not an integer.
std::optional<qint64> jsonInteger(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const qint64 exact = value.toInteger(0);
    return exact == value.toInteger(1) ? std::optional<qint64>(exact) : std::nullopt;
}

// The system's error of the last failed call, never 0.
int lastErrno() { return errno ? errno : EIO; }

} // namespace

QCoro::Task<CaptureResult<CaptureAPI::Uploaded>> CaptureAPI::uploadCapture(QString filePath, CaptureKind kind,
                                                                           Progress progress, CancelToken cancel) const
{
    // A copy: the object may go away while the upload runs.
    const CaptureAPI self = *this;

    const QJsonObject folderParams{{QStringLiteral("p_kind"), CaptureKinds::rawValue(kind)}};
    CaptureResult<QJsonObject> folder =
        co_await self.object(QStringLiteral("files_ensure_capture_folder"), folderParams, cancel);
    if (!folder.ok())
        co_return std::move(folder).error();
    const QJsonValue folderId = folder.value().value(QLatin1String("folder_id"));
    if (!folderId.isString())
        co_return CaptureError::server(QStringLiteral("no folder_id"));

    const QFileInfo info(filePath);
    if (!info.exists())
        co_return CaptureError::file(QStringLiteral("cannot read the capture's attributes"), ENOENT);
    const qint64 size = info.size();
    if (size <= 0)
        co_return CaptureError::server(QStringLiteral("empty capture"));

    const QJsonObject params{
        {QStringLiteral("p_folder_id"), folderId},
        {QStringLiteral("p_chat_id"), QJsonValue(QJsonValue::Null)},
        {QStringLiteral("p_channel_id"), QJsonValue(QJsonValue::Null)},
        {QStringLiteral("p_name"), info.fileName()},
        {QStringLiteral("p_mime"), CaptureKinds::mime(kind)},
        {QStringLiteral("p_size"), size},
    };

    QString fileId;
    if (size > kSinglePutMax) {
        CaptureResult<QString> uploaded = co_await self.multipart(filePath, size, params, progress, cancel);
        if (!uploaded.ok())
            co_return std::move(uploaded).error();
        fileId = uploaded.value();
    } else {
        CaptureResult<QJsonObject> presign =
            co_await self.object(QStringLiteral("files_presigned_upload_url"), params, cancel);
        if (!presign.ok())
            co_return std::move(presign).error();
        const QJsonValue presignedId = presign.value().value(QLatin1String("file_id"));
        const std::optional<QUrl> uploadUrl = httpUrl(presign.value().value(QLatin1String("upload_url")));
        if (!presignedId.isString() || !uploadUrl)
            co_return CaptureError::server(QStringLiteral("bad presign response"));

        QByteArray bytes;
        {
            QFile file(filePath);
            if (!file.open(QIODevice::ReadOnly))
                co_return CaptureError::file(QStringLiteral("cannot open the capture"), lastErrno());
            // The size measured above: a file that grew since is not sent
            // whole into memory.
            bytes = file.read(size);
            if (file.error() != QFileDevice::NoError)
                co_return CaptureError::file(QStringLiteral("cannot read the capture"), lastErrno());
        }
        CaptureResult<QString> put = co_await self.putPart(*uploadUrl, bytes, CaptureKinds::mime(kind), cancel);
        if (!put.ok())
            co_return std::move(put).error();
        if (progress)
            progress(size);
        fileId = presignedId.toString();
        const QJsonObject commitParams{{QStringLiteral("p_file_id"), fileId}};
        CaptureResult<QJsonValue> commit =
            co_await self.rpc(QStringLiteral("files_commit_upload"), commitParams, cancel);
        if (!commit.ok())
            co_return std::move(commit).error();
    }

    Uploaded uploaded{fileId, std::nullopt};
    const QJsonObject linkParams{{QStringLiteral("p_file_id"), fileId}};
    CaptureResult<QJsonObject> link = co_await self.object(QStringLiteral("files_create_public_link"), linkParams, cancel);
    if (link.ok())
        uploaded.link = httpUrl(link.value().value(QLatin1String("share_url")));
    co_return uploaded;
}

QCoro::Task<CaptureResult<QString>> CaptureAPI::multipart(QString filePath, qint64 size, QJsonObject params,
                                                          Progress progress, CancelToken cancel) const
{
    const CaptureAPI self = *this;
    CaptureResult<QJsonObject> init = co_await self.object(QStringLiteral("files_mpu_init"), params, cancel);
    if (!init.ok())
        co_return std::move(init).error();
    const QJsonValue fileIdValue = init.value().value(QLatin1String("file_id"));
    if (!fileIdValue.isString())
        co_return CaptureError::server(QStringLiteral("files_mpu_init returned no file_id"));
    const QString fileId = fileIdValue.toString();

    // The service's part size is only a read size here; one below 1 would
    // send no part and report an upload of nothing as done.
    const qint64 partSize =
        jsonInteger(init.value().value(QLatin1String("part_size_bytes"))).value_or(kDefaultPartSize);
    CaptureResult<void> sent = CaptureError::server(QStringLiteral("files_mpu_init: bad part_size_bytes"));
    if (partSize >= 1)
        sent = co_await self.sendParts(fileId, filePath, size, partSize, progress, cancel);
    if (!sent.ok()) {
        // A token of its own: a cancelled upload is still released on the
        // service.
        const QJsonObject abortParams{{QStringLiteral("p_file_id"), fileId}};
        const CancelToken own;
        co_await self.rpc(QStringLiteral("files_mpu_abort"), abortParams, own);
        co_return std::move(sent).error();
    }
    co_return fileId;
}

QCoro::Task<CaptureResult<void>> CaptureAPI::sendParts(QString fileId, QString filePath, qint64 size,
                                                       qint64 partSize, Progress progress, CancelToken cancel) const
{
    const CaptureAPI self = *this;
    // Held open for the whole upload; each part streams from the file, so at
    // most one part's bytes are in flight, whatever the part size.
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        co_return CaptureError::file(QStringLiteral("cannot open the capture"), lastErrno());

    QJsonArray parts;
    qint64 offset = 0;
    qint64 number = 1;
    while (offset < size) {
        // A file that turned out shorter ends the parts at its end, as a
        // read there would come back empty.
        const qint64 available = file.size() - offset;
        if (available <= 0)
            break;
        const qint64 length = std::min({partSize, size - offset, available});

        const QJsonObject partParams{{QStringLiteral("p_file_id"), fileId}, {QStringLiteral("p_part_number"), number}};
        CaptureResult<QJsonObject> part = co_await self.object(QStringLiteral("files_mpu_part_url"), partParams, cancel);
        if (!part.ok())
            co_return std::move(part).error();
        const std::optional<QUrl> url = httpUrl(part.value().value(QLatin1String("part_url")));
        if (!url)
            co_return CaptureError::server(QStringLiteral("no part_url"));

        Send send = [url = *url, filePath, offset, length](platform::StorageOptions options) {
            return platform::StorageClient::putFileRange(url, filePath, offset, length, std::move(options));
        };
        CaptureResult<QString> etag =
            co_await putWithRetry(*url, QStringLiteral("application/octet-stream"), send, cancel);
        if (!etag.ok())
            co_return std::move(etag).error();

        parts.append(QJsonObject{{QStringLiteral("part_number"), number}, {QStringLiteral("etag"), etag.value()}});
        if (progress)
            progress(length);
        offset += length;
        ++number;
    }

    const QJsonObject completeParams{{QStringLiteral("p_file_id"), fileId}, {QStringLiteral("p_parts"), parts}};
    CaptureResult<QJsonValue> complete =
        co_await self.rpc(QStringLiteral("files_mpu_complete"), completeParams, cancel);
    if (!complete.ok())
        co_return std::move(complete).error();
    co_return CaptureResult<void>();
}

} // namespace nuvaro::capture
