/*
 * Carries out the drive's metadata calls and file downloads. A metadata call puts its arguments
 * into a JSON object, awaits object() with the name of a service function and checks the answer,
 * with DriveRows decoding rows and URLs. list() is built on listPage() and follows its cursors to
 * the end; download() asks downloadUrl() for an address and then fetches the bytes from storage.
 * Nothing here remembers a cursor or version between calls: callers pass them in.
 */
#include "drive/DriveApi.h"

#include "drive/DriveRows.h"
#include "platform/Files.h"
#include "platform/net/StorageClient.h"

#include <QFile>

namespace nuvaro::drive {
namespace {

using platform::CancelToken;
using platform::fp::CocoaErrorCode;
using platform::fp::ErrorDomain;

QJsonValue orNull(const std::optional<QString>& value) { return DriveRows::orNull(value); }

// The row that makes up a whole answer.
DriveResult<DriveItem> rowAnswer(DriveResult<QJsonObject> answer)
{
    // The answer object is itself the row, with no field around it, so the whole of it is decoded.
    if (!answer.ok())
        return std::move(answer).error();
    return DriveRows::item(QJsonValue(answer.value()));
}

// Local file trouble becomes a Foreign error, so callers can tell it from a failure of the service
// or the network.
DriveError fileFailure(const QString& what)
{
    return DriveError::foreign(
        platform::fp::Error(QString::fromLatin1(ErrorDomain::cocoa), CocoaErrorCode::fileWriteUnknown, what));
}

} // namespace

QCoro::Task<DriveResult<QString>> DriveApi::currentCursor(CancelToken cancel)
{
    const QJsonObject noParams;
    DriveResult<QJsonObject> answer = co_await object(QStringLiteral("drive_sync_cursor"), noParams, std::move(cancel));
    if (!answer.ok())
        co_return std::move(answer).error();
    const QJsonValue cursor = answer.value().value(QLatin1String("cursor"));
    // A missing, null or numeric cursor is a failure; an empty string is still a string and is
    // passed on.
    if (!cursor.isString())
        co_return DriveError::server(QStringLiteral("no cursor"));
    QString text = cursor.toString();
    co_return text;
}

QCoro::Task<DriveResult<DriveChangePage>> DriveApi::changes(std::optional<QString> since, int limit,
                                                            CancelToken cancel)
{
    const QJsonObject params{{QStringLiteral("p_cursor"), orNull(since)}, {QStringLiteral("p_limit"), limit}};
    DriveResult<QJsonObject> answer =
        co_await object(QStringLiteral("drive_sync_changes"), params, std::move(cancel));
    if (!answer.ok())
        co_return std::move(answer).error();
    const QJsonObject& body = answer.value();
    const QJsonValue next = body.value(QLatin1String("next_cursor"));
    // Unlike in listPage(), the cursor is required even on the last page, because a later pull for
    // changes continues from it.
    if (!next.isString())
        co_return DriveError::server(QStringLiteral("drive_sync_changes: no next_cursor"));
    DriveResult<QList<DriveItem>> rows = DriveRows::items(body.value(QLatin1String("items")));
    // Rows that can't be read fail the whole page before its cursor is handed out, so a caller
    // can't move past rows it never received.
    if (!rows.ok())
        co_return std::move(rows).error();
    DriveChangePage page;
    page.items = std::move(rows).value();
    page.nextCursor = next.toString();
    // Only a JSON true counts: when has_more is missing or is the number 1, the run ends with this
    // page.
    const QJsonValue more = body.value(QLatin1String("has_more"));
    // Continuing from an empty cursor would start the feed over: it ends
    // the run instead.
    page.hasMore = more.isBool() && more.toBool() && !page.nextCursor.isEmpty();
    co_return page;
}

QCoro::Task<DriveResult<DriveListPage>> DriveApi::listPage(std::optional<QString> folderId,
                                                           std::optional<QString> cursor, int limit,
                                                           CancelToken cancel)
{
    const QJsonObject params{{QStringLiteral("p_folder_id"), orNull(folderId)},
                             {QStringLiteral("p_cursor"), orNull(cursor)},
                             {QStringLiteral("p_limit"), limit}};
    DriveResult<QJsonObject> answer = co_await object(QStringLiteral("drive_sync_list"), params, std::move(cancel));
    if (!answer.ok())
        co_return std::move(answer).error();
    DriveResult<QList<DriveItem>> rows = DriveRows::items(answer.value().value(QLatin1String("items")));
    if (!rows.ok())
        co_return std::move(rows).error();
    DriveListPage page;
    page.items = std::move(rows).value();
    const QJsonValue next = answer.value().value(QLatin1String("next_cursor"));
    // A missing or empty cursor leaves nextCursor unset, which is how list() learns that this was
    // the last page.
    if (next.isString() && !next.toString().isEmpty())
        page.nextCursor = next.toString();
    co_return page;
}

// Returns the rows of all pages in order, or an error, never a part: if the third page fails, the
// rows of the first two are dropped. When the answers carry the cursors "a", "b" and none, it
// sends three requests: with no cursor, with "a" and with "b".
QCoro::Task<DriveResult<QList<DriveItem>>> DriveApi::list(std::optional<QString> folderId, CancelToken cancel)
{
    QList<DriveItem> all;
    std::optional<QString> cursor;
    while (true) {
        DriveResult<DriveListPage> page = co_await listPage(folderId, cursor, kPageSize, cancel);
        if (!page.ok())
            co_return std::move(page).error();
        all.append(page.value().items);
        if (!page.value().nextCursor)
            break;
        // A page that points back to the cursor just sent would be fetched again and again. On the
        // first page `cursor` is unset and cannot match.
        if (page.value().nextCursor == cursor)
            co_return DriveError::server(QStringLiteral("drive_sync_list: cursor repeated"));
        cursor = page.value().nextCursor;
    }
    co_return all;
}

QCoro::Task<DriveResult<DriveItem>> DriveApi::item(QString id, CancelToken cancel)
{
    const QJsonObject params{{QStringLiteral("p_id"), id}};
    co_return rowAnswer(co_await object(QStringLiteral("drive_sync_item"), params, cancel));
}

QCoro::Task<DriveResult<DriveItem>> DriveApi::createFolder(QString name, std::optional<QString> parentId,
                                                           CancelToken cancel)
{
    const QJsonObject params{{QStringLiteral("p_name"), name}, {QStringLiteral("p_parent_id"), orNull(parentId)}};
    co_return rowAnswer(co_await object(QStringLiteral("drive_sync_create_folder"), params, cancel));
}

QCoro::Task<DriveResult<DriveItem>> DriveApi::rename(QString id, QString name, std::optional<QString> ifVersion,
                                                     CancelToken cancel)
{
    // Shares drive_sync_modify with move(). The null parent would not tell the two apart, since a
    // move without a target folder sends null too; p_move does.
    const QJsonObject params{{QStringLiteral("p_id"), id},
                             {QStringLiteral("p_if_version"), orNull(ifVersion)},
                             {QStringLiteral("p_name"), name},
                             {QStringLiteral("p_parent_id"), QJsonValue(QJsonValue::Null)},
                             {QStringLiteral("p_move"), false}};
    co_return rowAnswer(co_await object(QStringLiteral("drive_sync_modify"), params, cancel));
}

QCoro::Task<DriveResult<DriveItem>> DriveApi::move(QString id, std::optional<QString> toParent,
                                                   std::optional<QString> newName, std::optional<QString> ifVersion,
                                                   CancelToken cancel)
{
    // One request can move and rename together, as the new name travels with the new parent.
    const QJsonObject params{{QStringLiteral("p_id"), id},
                             {QStringLiteral("p_if_version"), orNull(ifVersion)},
                             {QStringLiteral("p_name"), orNull(newName)},
                             {QStringLiteral("p_parent_id"), orNull(toParent)},
                             {QStringLiteral("p_move"), true}};
    co_return rowAnswer(co_await object(QStringLiteral("drive_sync_modify"), params, cancel));
}

QCoro::Task<DriveResult<void>> DriveApi::trash(QString id, std::optional<QString> ifVersion, CancelToken cancel)
{
    const QJsonObject params{{QStringLiteral("p_id"), id}, {QStringLiteral("p_if_version"), orNull(ifVersion)}};
    DriveResult<QJsonObject> answer = co_await object(QStringLiteral("drive_sync_trash"), params, cancel);
    // An item that is already gone counts as trashed, so repeating the call after a lost answer
    // succeeds.
    if (!answer.ok() && !answer.error().is(DriveError::Kind::NotFound))
        co_return std::move(answer).error();
    co_return DriveResult<void>();
}

QCoro::Task<DriveResult<QUrl>> DriveApi::downloadUrl(QString fileId, int expiresIn, CancelToken cancel)
{
    const QJsonObject params{{QStringLiteral("p_file_id"), fileId}, {QStringLiteral("p_expires_in"), expiresIn}};
    DriveResult<QJsonObject> answer = co_await object(QStringLiteral("files_get_signed_url"), params, cancel);
    if (!answer.ok())
        co_return std::move(answer).error();
    const QJsonValue inlineUrl = answer.value().value(QLatin1String("inline_url"));
    // The choice goes by type alone: download_url is read only when inline_url is not a string.
    const QJsonValue chosen = inlineUrl.isString() ? inlineUrl : answer.value().value(QLatin1String("download_url"));
    const std::optional<QUrl> url = DriveRows::presignedUrl(chosen);
    if (!url)
        co_return DriveError::server(QStringLiteral("files_get_signed_url: no url"));
    QUrl result = *url;
    co_return result;
}

// Fetches into a temporary file and moves it to `destination` only after a 2xx status, so the body
// of an error answer never lands there. The loop runs twice at most, since only a first 403 leads
// to another round, which asks for a new URL.
QCoro::Task<DriveResult<void>> DriveApi::download(QString fileId, QString destination, CancelToken cancel)
{
    for (int attempt = 1;; ++attempt) {
        DriveResult<QUrl> url = co_await downloadUrl(fileId, kSignedUrlLifetime, cancel);
        if (!url.ok())
            co_return std::move(url).error();
        const std::optional<QString> temporary = platform::Files::uniqueTempPath(QStringLiteral("drive-download-"));
        if (!temporary)
            co_return fileFailure(QStringLiteral("download: no private temporary folder"));

        platform::StorageOptions options;
        options.idleTimeout = std::chrono::duration_cast<std::chrono::milliseconds>(kTimeout);
        options.cancel = cancel;
        platform::HttpResult transfer = co_await platform::StorageClient::getToFile(url.value(), *temporary, options);
        if (!transfer.ok()) {
            QFile::remove(*temporary);
            co_return networkError(transfer.error());
        }
        const int status = transfer.value().status;
        if (status >= 200 && status < 300) {
            // Replaced in one step: a failure keeps the previous file.
            if (!platform::Files::replaceFile(*temporary, destination)) {
                QFile::remove(*temporary);
                co_return fileFailure(QStringLiteral("download: cannot move the file into place"));
            }
            co_return DriveResult<void>();
        }
        // Removed before the status is looked at, so neither the second round nor the error
        // returns leave a file behind.
        QFile::remove(*temporary);
        // Storage answers 403 for a signed URL that is no longer valid. A second 403 is not
        // retried and ends as "download HTTP 403".
        if (status == 403 && attempt == 1)
            continue;
        if (status == 404)
            co_return DriveError::notFound();
        co_return DriveError::server(QStringLiteral("download HTTP ") + QString::number(status));
    }
}

} // namespace nuvaro::drive
