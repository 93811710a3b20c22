#pragma once

#include "common/SharedSession.h"
#include "drive/DriveError.h"
#include "platform/Async.h"
#include "platform/net/HttpTypes.h"
#include "platform/net/ServiceClient.h"
#include "platform/SystemLog.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

namespace nuvaro::drive {

// The extension's client for the service's drive functions: each one an RPC,
// a POST of a JSON object of "p_"-prefixed parameters to <base>/rpc/<name>
// with the user's bearer token, answered with JSON.
//
// The service refuses an operation inside a successful answer (HTTP 200 with
// {"error": "<code>", ...}); HTTP 401 and 403 mean a refused token, 404 an
// unknown function. Every failure is a DriveError; nothing here logs or
// retries (the callers do).
//
// Threading: like every drive object, a DriveApi is used on the main thread
// (the one running the event loop that token refreshes need); its calls are
// coroutines that suspend on the network and never block. Several calls may
// run at once. The object must outlive the calls it runs (its owner, the
// DriveClient, keeps it in a shared_ptr for that).
class DriveApi {
public:
    // Yields the access token to send (none or empty: there is none).
    using TokenProvider = std::function<QCoro::Task<std::optional<QString>>()>;

    // Every function call gives up when nothing moves for this long.
    static constexpr std::chrono::seconds kTimeout{60};
    // The page size of listings and change pages.
    static constexpr int kPageSize = 500;
    // How long a signed download URL lives, in seconds.
    static constexpr int kSignedUrlLifetime = 900;

    // `token` is asked before every request; `refresh` (forces a renewal) is
    // kept for the upload calls, which decide when to use it.
    explicit DriveApi(TokenProvider token, TokenProvider refresh = {},
                      QUrl baseUrl = common::SharedSession::apiBase());

    const QUrl& baseUrl() const { return m_service.baseUrl(); }
    const TokenProvider& refreshProvider() const { return m_refresh; }
    // The upload calls' logger (category "upload").
    const platform::SystemLogger& log() const { return m_log; }

    // ---- Transport ----

    // Calls `function` with `params` and returns the parsed answer, any JSON
    // value (an empty body is null). Fails with unauthorized before sending
    // anything when there is no token; on HTTP 401/403 with unauthorized; on
    // 404 with server("<fn> HTTP 404 (RPC not deployed?)"); on any other
    // non-2xx status with server("<fn> HTTP <status>: <excerpt>"), the
    // excerpt being the body's first 4 KiB as UTF-8 (nothing when they are
    // not UTF-8) after Redaction::foreignText(), cut to 500 characters; on a
    // 2xx body that is not JSON with a Foreign readCorrupt error; on an
    // object answer whose "error" is a string with mapError(); on a transport
    // failure with networkError().
    QCoro::Task<DriveResult<QJsonValue>> rpc(QString function, QJsonObject params,
                                            platform::CancelToken cancel = {});

    // rpc() for functions whose answer must be an object; any other answer
    // fails with server("<fn> returned no object").
    QCoro::Task<DriveResult<QJsonObject>> object(QString function, QJsonObject params,
                                                platform::CancelToken cancel = {});

    // The service's error code to a failure (exact comparison):
    //   not_found, file_not_found, folder_not_found, parent_not_found,
    //     dest_not_found, staged_not_found          -> notFound
    //   version_conflict  -> conflict, with body["item"] parsed as the
    //                        current row (none when absent or malformed)
    //   name_conflict     -> nameCollision
    //   quota_exceeded    -> quotaExceeded, after reporting the event with
    //                        body["used_bytes"] and body["quota_bytes"]
    //   cursor_expired    -> cursorExpired
    //   not_authorized, forbidden, scope_forbidden -> unauthorized
    //   anything else     -> server("<fn>: <code>"), the code after
    //                        Redaction::foreignText()
    static DriveError mapError(const QString& function, const QString& code, const QJsonObject& body);

    // A transport failure to a failure: cancelled -> cancelled; time-outs
    // and failures to reach or stay connected to the host (unknown host, DNS,
    // host or network unreachable, refused, connection lost, TLS) -> offline;
    // a local file problem -> Foreign; a redirect to another origin ->
    // server("redirect refused") (never retried); anything else ->
    // server("network: <code>") with the numeric code of the failure.
    static DriveError networkError(const platform::HttpError& error);

    // ---- Listing, changes and metadata ----
    // An absent optional argument is sent as JSON null, never left out; a
    // null folder or parent id names the drive's root; `ifVersion` is the
    // row's version as the caller last saw it (a stale one fails with
    // conflict).

    // "drive_sync_cursor": the current change cursor.
    QCoro::Task<DriveResult<QString>> currentCursor(platform::CancelToken cancel = {});

    // "drive_sync_changes": the changes after `since` (from the beginning
    // when none). An empty next cursor ends the run (hasMore false).
    QCoro::Task<DriveResult<DriveChangePage>> changes(std::optional<QString> since, int limit = kPageSize,
                                                      platform::CancelToken cancel = {});

    // "drive_sync_list": one page of a folder's children (the root's when
    // `folderId` is none). A next cursor that is not a non-empty string ends
    // the listing.
    QCoro::Task<DriveResult<DriveListPage>> listPage(std::optional<QString> folderId, std::optional<QString> cursor,
                                                     int limit = kPageSize, platform::CancelToken cancel = {});

    // Every child of a folder, page after page; any failed page fails the
    // whole listing. A service that hands the same cursor back twice in a
    // row fails it too, instead of looping.
    QCoro::Task<DriveResult<QList<DriveItem>>> list(std::optional<QString> folderId,
                                                    platform::CancelToken cancel = {});

    // "drive_sync_item": one row.
    QCoro::Task<DriveResult<DriveItem>> item(QString id, platform::CancelToken cancel = {});

    // "drive_sync_create_folder": the new folder's row.
    QCoro::Task<DriveResult<DriveItem>> createFolder(QString name, std::optional<QString> parentId,
                                                     platform::CancelToken cancel = {});

    // "drive_sync_modify" without a move: the renamed row.
    QCoro::Task<DriveResult<DriveItem>> rename(QString id, QString name, std::optional<QString> ifVersion,
                                               platform::CancelToken cancel = {});

    // "drive_sync_modify" as a move to `toParent` (none: the root), renaming
    // too when `newName` is given (sent as null when the name stays).
    QCoro::Task<DriveResult<DriveItem>> move(QString id, std::optional<QString> toParent,
                                             std::optional<QString> newName, std::optional<QString> ifVersion,
                                             platform::CancelToken cancel = {});

    // "drive_sync_trash". An item the service no longer knows counts as
    // trashed.
    QCoro::Task<DriveResult<void>> trash(QString id, std::optional<QString> ifVersion,
                                         platform::CancelToken cancel = {});

    // "files_get_signed_url": the presigned URL of a file's contents
    // ("inline_url", else "download_url"). Only an http(s) URL with a host is
    // accepted; otherwise server("files_get_signed_url: no url"). The URL is
    // a bearer secret: never log it.
    QCoro::Task<DriveResult<QUrl>> downloadUrl(QString fileId, int expiresIn = kSignedUrlLifetime,
                                               platform::CancelToken cancel = {});

    // Downloads a file's contents to `destination` (replacing a file there)
    // through a private temporary file; a 403 from storage is retried once
    // with a fresh URL. Storage 404 -> notFound; another status ->
    // server("download HTTP <status>").
    QCoro::Task<DriveResult<void>> download(QString fileId, QString destination,
                                            platform::CancelToken cancel = {});

private:
    TokenProvider m_token;
    TokenProvider m_refresh;
    platform::ServiceClient m_service;
    platform::SystemLogger m_log;
};

} // namespace nuvaro::drive
