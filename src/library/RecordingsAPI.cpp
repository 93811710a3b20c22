/*
 * Talks to the recordings service: lists the user's recordings, makes signed URLs and share links,
 * renames items and downloads files. The calls build on one another: object() sends one request
 * and insists on a JSON object, rows() repeats it page by page, and the public calls turn the
 * answers into items or URLs. Failures travel as values, either the transport's own error or a
 * RecordingsError, and describe() turns them into a sentence for the user. Each coroutine works on
 * its own copies, so it doesn't need the object it was called on once it has started.
 */
#include "library/RecordingsAPI.h"

#include "capture/client/LiveUpload.h"
#include "platform/Files.h"
#include "platform/TextRules.h"
#include "platform/net/StorageClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <cerrno>

namespace nuvaro::library {

using capture::CaptureError;
using capture::LiveUpload;
using platform::CancelToken;

namespace {

QString text(const char* source) { return QCoreApplication::translate("RecordingsAPI", source); }

// Finds the service's error code inside the printed failure. Callers compare the result straight
// with a code: a failure without one is nullopt and equals none.
std::optional<QString> codeOf(const RecordingsFailure& failure)
{
    return LiveUpload::errorCode(failure.description());
}

// A service answer's URL text as a URL we may hand on.
std::optional<QUrl> acceptableUrl(const QJsonValue& value)
{
    // Strict mode makes malformed text an invalid URL instead of repairing it, so the check below
    // turns it down.
    if (!value.isString())
        return std::nullopt;
    const QUrl url(value.toString(), QUrl::StrictMode);
    if (!RecordingsAPI::isAcceptableURL(url))
        return std::nullopt;
    return url;
}

// A file error means that writing to the disk failed, not the connection. Kept apart from network
// errors, it doesn't make describe() tell the user to check the connection.
CaptureError downloadFailure(const platform::HttpError& error, const QUrl& url)
{
    if (error.kind == platform::HttpError::Kind::File)
        return CaptureError::file(QStringLiteral("cannot write the download"), EIO);
    return CaptureError::network(error, url);
}

} // namespace

// ---- errors

QString RecordingsError::description() const
{
    // The switch has no default, which lets a compiler warn when a new kind isn't handled; the
    // return after it serves values outside the enum.
    switch (m_kind) {
    case Kind::Download: return QStringLiteral("download(%1)").arg(m_status);
    case Kind::BadResponse: return QStringLiteral("badResponse");
    case Kind::ChangedElsewhere: return QStringLiteral("changedElsewhere");
    }
    return QStringLiteral("badResponse");
}

// A failure holds one of two errors. When it isn't a RecordingsError, capture() is dereferenced
// unchecked, so the failure must hold a CaptureError then.
QString RecordingsFailure::description() const
{
    if (const RecordingsError* own = recordings())
        return own->description();
    return capture()->description();
}

// ---- RecordingsAPI

RecordingsAPI::RecordingsAPI(std::shared_ptr<const capture::LiveUploadTransport> transport)
    : m_transport(std::move(transport))
{
}

// Accepts https with any host, and http only for this machine; other schemes and URLs without a
// host, such as file URLs to a local path, are refused.
bool RecordingsAPI::isAcceptableURL(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme != QLatin1String("http"))
        return false;
    // Plain HTTP only where nothing crosses a network (a local stand-in of
    // the service): a signed URL is a bearer right.
    const QString host = url.host().toLower();
    return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

QCoro::Task<RecordingsResult<QJsonObject>> RecordingsAPI::object(QString rpc, QJsonObject body,
                                                                 CancelToken cancel) const
{
    // The local shared pointer keeps the transport alive across the co_await, even if this object
    // is destroyed meanwhile.
    const auto transport = m_transport;
    capture::CaptureResult<QJsonValue> answer = co_await transport->rpc(rpc, body, cancel);
    if (!answer.ok())
        co_return RecordingsFailure(std::move(answer).error());
    if (!answer.value().isObject())
        co_return RecordingsFailure(RecordingsError::badResponse());
    co_return answer.value().toObject();
}

// Collects the rows of one folder, or of the top level when folderId is empty, over as many pages
// as the service hands out. A failing page fails the whole call, so a caller never takes a partial
// list for a full one.
QCoro::Task<RecordingsResult<QList<QJsonObject>>> RecordingsAPI::rows(std::optional<QString> folderId,
                                                                      CancelToken cancel) const
{
    // After the first co_await `this` may be gone. The copy lives in the coroutine's frame and
    // shares the transport; parameters are taken by value for the same reason.
    const RecordingsAPI self = *this;
    QList<QJsonObject> rows;
    // The first request sends an explicit null cursor; later ones send the cursor of the page
    // before.
    QJsonValue cursor(QJsonValue::Null);
    QSet<QString> cursorsUsed;
    for (;;) {
        const QJsonObject body{{QStringLiteral("p_folder_id"), folderId ? QJsonValue(*folderId) : QJsonValue()},
                               {QStringLiteral("p_cursor"), cursor},
                               {QStringLiteral("p_limit"), kPageLimit}};
        const QString rpc = QStringLiteral("drive_sync_list");
        RecordingsResult<QJsonObject> page = co_await self.object(rpc, body, cancel);
        if (!page.ok())
            co_return std::move(page).error();
        const QJsonValue items = page.value().value(QLatin1String("items"));
        // A page without an items array counts as empty, and entries that aren't objects are
        // skipped; the cursor still decides whether to go on.
        if (items.isArray()) {
            for (const QJsonValue& row : items.toArray()) {
                if (row.isObject())
                    rows.append(row.toObject());
            }
        }
        // An empty cursor would ask for the first page again, for ever.
        const QJsonValue next = page.value().value(QLatin1String("next_cursor"));
        if (!next.isString() || next.toString().isEmpty())
            co_return rows;
        // A cursor handed out twice would list the same pages for ever.
        if (cursorsUsed.contains(next.toString()))
            co_return RecordingsFailure(RecordingsError::badResponse());
        // Remembering every cursor, not just the last, also catches longer loops: after A, B, A
        // the third answer fails.
        cursorsUsed.insert(next.toString());
        cursor = next;
    }
}

// Works in two steps: finds the recordings folder among the top-level rows, then lists that
// folder. A user without such a folder gets an empty list, not an error.
QCoro::Task<RecordingsResult<QList<RecordingsItem>>> RecordingsAPI::recordings(CancelToken cancel) const
{
    const RecordingsAPI self = *this;
    const std::optional<QString> topLevel;
    RecordingsResult<QList<QJsonObject>> top = co_await self.rows(topLevel, cancel);
    if (!top.ok())
        co_return std::move(top).error();
    std::optional<QJsonObject> chosen;
    for (const QJsonObject& row : top.value()) {
        if (row.value(QLatin1String("kind")) != QJsonValue(QStringLiteral("folder"))
            || row.value(QLatin1String("name")) != QJsonValue(folderName))
            continue;
        // The system folder wins wherever it stands in the list. Without one, the first folder of
        // that name is used: for an ordinary one followed by a system one, the second is chosen.
        if (row.value(QLatin1String("is_system")) == QJsonValue(true)) {
            chosen = row;
            break;
        }
        if (!chosen)
            chosen = row;
    }
    if (!chosen || !chosen->value(QLatin1String("id")).isString())
        co_return QList<RecordingsItem>();

    const std::optional<QString> folderId = chosen->value(QLatin1String("id")).toString();
    RecordingsResult<QList<QJsonObject>> listed = co_await self.rows(folderId, cancel);
    if (!listed.ok()) {
        // The folder can vanish between the two listings. That means the same as having no folder,
        // so it isn't reported as a failure.
        if (codeOf(listed.error()) == QStringLiteral("not_found"))
            co_return QList<RecordingsItem>();
        co_return std::move(listed).error();
    }
    QList<RecordingsItem> items;
    for (const QJsonObject& row : listed.value()) {
        // Rows that can't be read as a recording are left out, so one odd row doesn't cost the
        // user the whole list.
        if (std::optional<RecordingsItem> item = RecordingsItem::fromRow(row))
            items.append(std::move(*item));
    }
    // Newest first; a stable sort keeps items with equal times in the service's order, so they
    // don't swap places between reloads.
    std::stable_sort(items.begin(), items.end(),
                     [](const RecordingsItem& a, const RecordingsItem& b) { return a.created > b.created; });
    co_return items;
}

QCoro::Task<RecordingsResult<QUrl>> RecordingsAPI::signedURL(QString fileId, int ttl, bool attachment,
                                                             CancelToken cancel) const
{
    const RecordingsAPI self = *this;
    const QJsonObject body{{QStringLiteral("p_file_id"), fileId}, {QStringLiteral("p_expires_in"), ttl}};
    const QString rpc = QStringLiteral("files_get_signed_url");
    RecordingsResult<QJsonObject> answer = co_await self.object(rpc, body, cancel);
    if (!answer.ok())
        co_return std::move(answer).error();
    QJsonValue chosen = answer.value().value(attachment ? QLatin1String("download_url") : QLatin1String("inline_url"));
    // Falls back to the inline URL only when the download URL is missing or not text. A download
    // URL that is present but not acceptable ends in badResponse instead.
    if (!chosen.isString())
        chosen = answer.value().value(QLatin1String("inline_url"));
    if (std::optional<QUrl> url = acceptableUrl(chosen))
        co_return *url;
    co_return RecordingsFailure(RecordingsError::badResponse());
}

QCoro::Task<RecordingsResult<QUrl>> RecordingsAPI::shareLink(QString fileId, CancelToken cancel) const
{
    const RecordingsAPI self = *this;
    const QJsonObject body{{QStringLiteral("p_file_id"), fileId}};
    const QString rpc = QStringLiteral("files_create_public_link");
    RecordingsResult<QJsonObject> answer = co_await self.object(rpc, body, cancel);
    if (!answer.ok())
        co_return std::move(answer).error();
    if (std::optional<QUrl> url = acceptableUrl(answer.value().value(QLatin1String("share_url"))))
        co_return *url;
    co_return RecordingsFailure(RecordingsError::badResponse());
}

// Sends one rename, tied to the version the caller last saw, and returns the item as the service
// describes it afterwards. A version conflict comes back as an ordinary failure; rename() is what
// deals with it.
QCoro::Task<RecordingsResult<RecordingsItem>> RecordingsAPI::modify(QString id, QString ifVersion, QString newName,
                                                                    CancelToken cancel) const
{
    const RecordingsAPI self = *this;
    const QJsonObject body{{QStringLiteral("p_id"), id},
                           {QStringLiteral("p_if_version"), ifVersion},
                           {QStringLiteral("p_name"), newName},
                           {QStringLiteral("p_parent_id"), QJsonValue()},
                           {QStringLiteral("p_move"), false}};
    const QString rpc = QStringLiteral("drive_sync_modify");
    RecordingsResult<QJsonObject> answer = co_await self.object(rpc, body, cancel);
    if (!answer.ok())
        co_return std::move(answer).error();
    if (std::optional<RecordingsItem> item = RecordingsItem::fromRow(answer.value()))
        co_return std::move(*item);
    co_return RecordingsFailure(RecordingsError::badResponse());
}

// Tries with the version at hand and, on a version conflict alone, once more with a fresh one. Say
// the item is "Demo" at version 3 and the service now has version 5: if it is still called "Demo",
// the rename is sent again with 5; if it is called "Intro", someone else renamed it and the call
// gives up rather than overwrite that name.
QCoro::Task<RecordingsResult<RecordingsItem>> RecordingsAPI::rename(RecordingsItem item, QString newName,
                                                                    CancelToken cancel) const
{
    const RecordingsAPI self = *this;
    RecordingsResult<RecordingsItem> first = co_await self.modify(item.id, item.version, newName, cancel);
    if (first.ok() || codeOf(first.error()) != QStringLiteral("version_conflict"))
        co_return first;

    const QJsonObject body{{QStringLiteral("p_id"), item.id}};
    const QString rpc = QStringLiteral("drive_sync_item");
    RecordingsResult<QJsonObject> current = co_await self.object(rpc, body, cancel);
    if (!current.ok())
        co_return std::move(current).error();
    const std::optional<RecordingsItem> fresh = RecordingsItem::fromRow(current.value());
    if (!fresh || fresh->name != item.name)
        co_return RecordingsFailure(RecordingsError::changedElsewhere());
    // There is no third try: a conflict here goes to the caller, so constant changes elsewhere
    // can't keep this running.
    co_return co_await self.modify(item.id, fresh->version, newName, cancel);
}

// Fetches into a temporary file and moves it over the destination only when the transfer is
// complete, so a failed or cancelled download leaves a file already there as it was. Every failure
// after the fetch begins removes the temporary file.
QCoro::Task<RecordingsResult<void>> RecordingsAPI::download(QString fileId, QString destinationPath,
                                                            CancelToken cancel,
                                                            std::function<void(qint64, qint64)> progress) const
{
    const RecordingsAPI self = *this;
    // Asks for a new URL on each download, because signed URLs expire.
    RecordingsResult<QUrl> url = co_await self.signedURL(fileId, 3600, true, cancel);
    if (!url.ok())
        co_return std::move(url).error();

    // Beside the destination, so that the final rename stays on one file
    // system; a leading dot keeps it out of a file manager's sight meanwhile.
    const QFileInfo destination(destinationPath);
    // The unique part keeps two downloads to the same destination from writing into one file.
    // Passing both values to one arg() call also keeps a "%2" in the file name from being taken
    // for a placeholder.
    const QString temporary = destination.absoluteDir().filePath(
        QStringLiteral(".%1.%2.download").arg(destination.fileName(), QUuid::createUuid().toString(QUuid::WithoutBraces)));
    platform::StorageOptions options;
    options.cancel = cancel;
    options.progress = std::move(progress);
    const QUrl source = url.value();
    platform::HttpResult fetched = co_await platform::StorageClient::getToFile(source, temporary, options);
    if (!fetched.ok()) {
        platform::Files::removeIfPresent(temporary);
        co_return RecordingsFailure(downloadFailure(fetched.error(), source));
    }
    // An HTTP error status still arrives as a completed fetch, with the error page as the body.
    // Without this check that page would be moved into place as the recording.
    if (!fetched.value().isSuccess()) {
        platform::Files::removeIfPresent(temporary);
        co_return RecordingsFailure(RecordingsError::download(fetched.value().status));
    }
    QString error;
    if (!platform::Files::replaceFile(temporary, destination.absoluteFilePath(), &error)) {
        const int code = errno != 0 ? errno : EIO;
        platform::Files::removeIfPresent(temporary);
        co_return RecordingsFailure(CaptureError::file(QStringLiteral("cannot move the download into place"), code));
    }
    co_return {};
}

bool RecordingsAPI::isSignedOut(const RecordingsFailure& failure)
{
    const CaptureError* error = failure.capture();
    return error && error->isSignedOut();
}

// Picks the sentence from the most specific knowledge to the least: the kind of error first, then
// words in the printed failure, then the service's code. `what` is the noun put into the texts,
// such as "recording". The order matters, since the first match wins.
QString RecordingsAPI::describe(const RecordingsFailure& failure, const QString& what)
{
    if (isSignedOut(failure))
        return text("Sign in to Nuvaro Desktop, then try again.");
    if (const CaptureError* error = failure.capture();
        error && (error->kind() == CaptureError::Kind::Network || error->isCancelled()))
        return text("Can't reach Nuvaro. Check your connection and try again.");
    // BadResponse has no sentence of its own and goes on to the checks below.
    if (const RecordingsError* own = failure.recordings()) {
        if (own->kind() == RecordingsError::Kind::Download)
            return text("The download failed. Try again.");
        if (own->kind() == RecordingsError::Kind::ChangedElsewhere)
            return text("This %1 was changed somewhere else. Try again.").arg(what);
    }
    // These two words are looked for anywhere in the printed text, before and independently of the
    // code, so they are found even when no code can be read from it.
    const QString printed = failure.description();
    if (printed.contains(QLatin1String("personal_drive_only")))
        return text("%1s live in your personal Drive. Switch back to your own account to see them.")
            .arg(platform::text::capitalizeWords(what));
    if (printed.contains(QLatin1String("tos_violation")))
        return text("That name isn't allowed. Try another one.");
    const std::optional<QString> code = LiveUpload::errorCode(printed);
    if (!code)
        return text("Something went wrong. Try again.");
    // Two codes share one sentence, as both mean that the item is gone.
    if (*code == QLatin1String("not_found") || *code == QLatin1String("file_not_found"))
        return text("This %1 is no longer in Nuvaro Drive.").arg(what);
    if (*code == QLatin1String("name_conflict"))
        return text("Another %1 already has that name.").arg(what);
    if (*code == QLatin1String("invalid_name"))
        return text("That name isn't allowed. Try another one.");
    if (*code == QLatin1String("file_not_ready"))
        return text("This %1 is still uploading. Try again in a moment.").arg(what);
    if (*code == QLatin1String("not_authorized"))
        return text("This %1 belongs to another account.").arg(what);
    // An unknown code gets the general sentence, so a code the service adds later never reaches
    // the user raw.
    return text("Something went wrong. Try again.");
}

} // namespace nuvaro::library
