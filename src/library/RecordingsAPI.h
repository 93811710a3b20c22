#pragma once

#include "capture/client/LiveUploadTransport.h"
#include "library/RecordingsError.h"
#include "library/RecordingsItem.h"
#include "platform/Async.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace nuvaro::library {

// The service calls behind the library's recordings: find the system folder
// "Screen recordings" and list it, signed URLs and share links, renaming
// with a version check and one retry, and downloading a file. It keeps no
// state besides the transport: every call asks the service afresh, and any
// number of calls may run at once. Each call copies what it needs first, so
// the object may go away while calls run.
//
// Failures: a failure of the transport (signed out, a refusal carrying the
// service's code, the network, a cancellation) passes through unchanged;
// the calls' own are RecordingsErrors. describe() makes the sentence a user
// sees of either.
class RecordingsAPI {
public:
    static inline const QString folderName = QStringLiteral("Screen recordings");
    static constexpr int kPageLimit = 1000;

    explicit RecordingsAPI(std::shared_ptr<const capture::LiveUploadTransport> transport);

    // The recordings of the top-level folder "Screen recordings" (exact
    // name; of several, the first with "is_system" true, else the first),
    // newest first (a stable sort by creation time). No such folder, a
    // folder id that is not text, or a folder listing refused "not_found":
    // an empty list. Rows that make no item are skipped. Pages follow
    // "next_cursor" until it is missing, null or empty; a cursor the service
    // hands out a second time fails with badResponse.
    QCoro::Task<RecordingsResult<QList<RecordingsItem>>> recordings(platform::CancelToken cancel = {}) const;

    // A URL of the file's content valid for `ttl` seconds
    // ("files_get_signed_url"): "download_url" for an attachment, else
    // "inline_url", falling back to "inline_url" when the other is not text.
    // badResponse when the chosen text is not an acceptable URL (see
    // isAcceptableURL()).
    QCoro::Task<RecordingsResult<QUrl>> signedURL(QString fileId, int ttl, bool attachment,
                                                  platform::CancelToken cancel = {}) const;

    // The file's public share link ("files_create_public_link" "share_url");
    // badResponse when it is not an acceptable URL.
    QCoro::Task<RecordingsResult<QUrl>> shareLink(QString fileId, platform::CancelToken cancel = {}) const;

    // Renames `item` to `newName` (already validated by the caller), with
    // its version as the expected one. On "version_conflict" the current row
    // is fetched: when its name is still `item`'s, the rename is sent once
    // more with the fresh version (no further retry); otherwise
    // changedElsewhere. The renamed item, or badResponse when the answer
    // makes none.
    QCoro::Task<RecordingsResult<RecordingsItem>> rename(RecordingsItem item, QString newName,
                                                         platform::CancelToken cancel = {}) const;

    // Downloads the file into `destinationPath` through a signed attachment
    // URL valid for an hour. The bytes go to a temporary file beside the
    // destination, which then replaces it atomically: a failure at any step
    // leaves whatever was at the destination as it was and nothing else
    // behind. A status outside 200..299 fails with download(status).
    // `progress`, when given, hears the bytes done and in total (0 when
    // unknown) as they arrive.
    QCoro::Task<RecordingsResult<void>> download(QString fileId, QString destinationPath,
                                                 platform::CancelToken cancel = {},
                                                 std::function<void(qint64, qint64)> progress = {}) const;

    // True only for the capture client's signed-out failure.
    static bool isSignedOut(const RecordingsFailure& failure);

    // The sentence a user sees for `failure`; `what` names the kind of file
    // ("recording", "screenshot").
    static QString describe(const RecordingsFailure& failure, const QString& what = QStringLiteral("recording"));

    // Whether a URL the service handed out may be given to the player, the
    // frame extractor or the browser: https with a host, or http on a
    // loopback host (127.0.0.0/8, ::1, localhost) only.
    static bool isAcceptableURL(const QUrl& url);

private:
    QCoro::Task<RecordingsResult<QJsonObject>> object(QString rpc, QJsonObject body,
                                                      platform::CancelToken cancel) const;
    // Every row of the folder (the top level when none), page after page.
    QCoro::Task<RecordingsResult<QList<QJsonObject>>> rows(std::optional<QString> folderId,
                                                           platform::CancelToken cancel) const;
    QCoro::Task<RecordingsResult<RecordingsItem>> modify(QString id, QString ifVersion, QString newName,
                                                         platform::CancelToken cancel) const;

    std::shared_ptr<const capture::LiveUploadTransport> m_transport;
};

} // namespace nuvaro::library
