#pragma once

#include "capture/client/CaptureError.h"
#include "capture/client/CaptureKind.h"
#include "capture/client/LiveUploadTransport.h"
#include "capture/client/ScriptNote.h"
#include "platform/Deployment.h"
#include "platform/net/ServiceClient.h"
#include "platform/net/StorageClient.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

namespace nuvaro::capture {

// The application's client of the service's RPC interface and of presigned
// storage URLs, for captures: named RPCs with the user's bearer token,
// presigned PUTs with a short retry, the rule that says whether a failure
// is worth retrying, and the upload of a finished capture file to the
// user's capture folder with its share link.
//
// Errors: every call returns a CaptureResult. The client's own failures are
// APIErrors:
//   signedOut                                no token, or HTTP 401
//   server("<rpc>: <error>")                 a 2xx answer {"error": "<text>"}
//   server("<rpc> HTTP <status>: <body>")    any other status
//   server("<rpc> returned no object")       object() of a non-object answer
//   server("PUT HTTP <status>")              a PUT answered other than 2xx
//   server("PUT failed")                     (never the final error in practice)
// and the upload's own messages (see uploadCapture()). Texts the service
// sent are cleaned of anything secret (Redaction::foreignText) before an
// error keeps them; no error ever holds a token or a presigned URL's query.
// Nothing here logs: callers do.
//
// Threading: calls are coroutines on the calling thread's event loop; the
// class holds no mutable state, so any number may run at once. Each call
// copies what it needs first, so the object may go away while calls run.
class CaptureAPI final : public LiveUploadTransport {
public:
    // Yields the current access token, or none when no one is signed in.
    // Asked afresh for every RPC (an empty token is sent as it is).
    using TokenProvider = std::function<QCoro::Task<std::optional<QString>>()>;
    // Receives byte counts as they are stored (to add up, never totals).
    using Progress = std::function<void(qint64 bytes)>;

    // A capture on the drive: its file id, and its share link when the
    // service gave one.
    struct Uploaded {
        QString fileId;
        std::optional<QUrl> link;
    };

    // An RPC gives up when nothing moves for this long.
    static constexpr std::chrono::seconds kRpcTimeout{30};
    // A PUT attempt gives up when nothing moves for this long.
    static constexpr std::chrono::seconds kPutTimeout{120};
    // Attempts of one PUT; the waits between them are 1 s, then 2 s.
    static constexpr int kPutAttempts = 3;
    // The largest capture sent with one PUT; one byte more goes in parts.
    static constexpr qint64 kSinglePutMax = 5'242'880;
    // The part size when the service names none.
    static constexpr qint64 kDefaultPartSize = 5'242'880;

    // `base`: the service's API origin (the deployment's by default).
    explicit CaptureAPI(TokenProvider token, QUrl base = platform::Deployment::apiBase());

    const QUrl& base() const { return m_service.baseUrl(); }

    // POSTs `params` as compact JSON to <base>/rpc/<name> with
    // "Authorization: Bearer <token>" and returns the parsed answer: any
    // JSON value, bare scalars included, null for an empty body. An answer
    // object whose "error" is text fails (server("<name>: <text>")); an
    // "error" of another type is returned as part of the answer. Fails with
    // signedOut before sending anything when there is no token.
    QCoro::Task<CaptureResult<QJsonValue>> rpc(QString name, QJsonObject params,
                                               platform::CancelToken cancel = {}) const override;

    // rpc() for answers that must be objects: any other answer fails with
    // server("<name> returned no object").
    QCoro::Task<CaptureResult<QJsonObject>> object(QString name, QJsonObject params,
                                                   platform::CancelToken cancel = {}) const;

    // PUTs `data` to the presigned `url` (never with an Authorization
    // header) and returns the answer's ETag as sent, or empty text. Up to
    // kPutAttempts attempts: a 4xx ends at once; another status or a
    // transport failure is tried again after 1 s, then 2 s.
    QCoro::Task<CaptureResult<QString>> putPart(QUrl url, QByteArray data, QString contentType,
                                                platform::CancelToken cancel = {}) const override;

    // True when retrying cannot succeed:
    // - signedOut;
    // - a server message holding "HTTP " followed by a status 400..499
    //   other than 408 and 429 (at most three digits are read);
    // - a server message without "HTTP ", except exactly "PUT failed"
    //   (service refusals and the client's own messages).
    // Every error that is not an APIError (network, reply, file,
    // cancellation) is not permanent.
    bool isPermanent(const CaptureError& error) const override { return isPermanentError(error); }
    static bool isPermanentError(const CaptureError& error);

    // Puts the capture file at `filePath` into the user's capture folder for
    // `kind` on the drive, named by the file's name, and asks for a public
    // share link:
    // 1. "files_ensure_capture_folder" gives the folder ("no folder_id");
    // 2. the file's size, read once, must be above 0 ("empty capture"; a
    //    missing file is a file error);
    // 3. up to kSinglePutMax bytes: "files_presigned_upload_url" ("bad
    //    presign response"), one PUT of the file's bytes, then
    //    "files_commit_upload";
    //    above it: "files_mpu_init" ("files_mpu_init returned no file_id";
    //    a "part_size_bytes" below 1: "files_mpu_init: bad part_size_bytes"),
    //    then per part "files_mpu_part_url" ("no part_url") and its PUT,
    //    strictly one after another, then "files_mpu_complete"; any failure
    //    after the init closes the file, sends "files_mpu_abort" (its own
    //    outcome ignored) and returns the failure;
    // 4. "files_create_public_link": its "share_url" is the link when it is
    //    an http(s) URL; a failure here only means no link.
    // `progress` gets the whole size after the single PUT, or each part's
    // size after its PUT. Parts stream from the file: at most one part's
    // bytes are in flight, and memory never depends on the part size the
    // service names. The file is neither moved nor deleted.
    QCoro::Task<CaptureResult<Uploaded>> uploadCapture(QString filePath, CaptureKind kind, Progress progress = {},
                                                       platform::CancelToken cancel = {}) const;

    // The user's notes that have text, as teleprompter scripts, newest
    // first: "get_all_user_notes" for the first 200, each row with a text
    // "id" and a "content_plain" that is not blank after trimming white
    // space and line breaks. The title is trimmed of spaces and tabs
    // ("Untitled note" when that leaves nothing or there is none); the
    // Markdown is the converted "content", or the plain text when there is
    // no content or it converts to nothing. Sorted by "updated_at" as
    // plain text, largest first, stable; notes without a date come last.
    // Never fails: signed out, a failed call or an answer that is not a
    // list of objects gives an empty list. Nothing is logged.
    QCoro::Task<QList<ScriptNote>> notes() const;
    // The first notes "get_all_user_notes" is asked for; no more are.
    static constexpr int kNotesLimit = 200;

private:
    using Send = std::function<QCoro::Task<platform::StoragePutResult>(platform::StorageOptions options)>;
    // The PUT retry of putPart() around `send` (one call per attempt).
    static QCoro::Task<CaptureResult<QString>> putWithRetry(QUrl url, QString contentType, Send send,
                                                            platform::CancelToken cancel);
    QCoro::Task<CaptureResult<QString>> multipart(QString filePath, qint64 size, QJsonObject params,
                                                  Progress progress, platform::CancelToken cancel) const;
    // The parts of a multipart upload, and its completion.
    QCoro::Task<CaptureResult<void>> sendParts(QString fileId, QString filePath, qint64 size, qint64 partSize,
                                               Progress progress, platform::CancelToken cancel) const;

    TokenProvider m_token;
    platform::ServiceClient m_service;
};

} // namespace nuvaro::capture
