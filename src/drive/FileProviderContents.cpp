// Download on demand and item creation.
#include "drive/ClientCalls.h"
#include "drive/DriveFileProviderItem.h"
#include "drive/DriveRows.h"
#include "drive/DriveUploads.h"
#include "drive/FileProviderContext.h"
#include "drive/SyncRules.h"
#include "platform/Files.h"
#include "platform/net/StorageClient.h"
#include "platform/fileprovider/ItemIdentifiers.h"
#include "platform/fileprovider/Manager.h"

#include <QDir>
#include <QUuid>

#include <algorithm>

namespace nuvaro::drive {
namespace {

namespace fp = platform::fp;
using platform::CancelToken;
using fp::ItemIdentifiers;

// ---- Download on demand ----

// The folder a download is staged and handed over in: the manager's private
// temporary directory, or without a manager this user's private temporary
// folder (never a shared one).
platform::Result<QString, fp::Error> downloadFolder(const Context& context)
{
    if (const std::shared_ptr<fp::Manager> manager = fp::Manager::forDomain(context.domain.identifier))
        return manager->temporaryDirectory();
    if (const std::optional<QString> folder = platform::Files::privateTempDir())
        return *folder;
    // With neither folder available the download fails here instead of falling back to a shared
    // place. The caller gets an fp::Error and has to wrap it with DriveError::foreign.
    return SyncRules::transient(QStringLiteral("no private temporary folder"));
}

// Puts a local file failure into the DriveError type, so downloadOnce can return it through the
// same result as its network errors.
DriveError fileError(const QString& what)
{
    return DriveError::foreign(SyncRules::transient(what));
}

// One transfer from `url` into `destination`, as a child of `progress`
// worth 95 of its units. Returns the HTTP status; the bytes are at
// `destination` only after a 2xx answer (staged beside it until then).
QCoro::Task<DriveResult<int>> downloadOnce(QUrl url, QString destination, std::shared_ptr<fp::Progress> progress,
                                           CancelToken cancel)
{
    // The total starts at 0 because the size is unknown until the transfer reports it. The child
    // fills at most 95 of the parent's 100 units; fetchTask adds the rest once the file is in
    // place.
    auto transfer = fp::Progress::create(0);
    progress->addChild(transfer, 95);
    // The staged name sits in the same folder as the destination, so the final step is a rename
    // within one directory and a partial file never appears under the destination name.
    const QString staged = destination + QStringLiteral(".download");
    platform::StorageOptions options;
    options.idleTimeout = std::chrono::duration_cast<std::chrono::milliseconds>(DriveApi::kTimeout);
    options.cancel = cancel;
    // The host syncs the file it takes in, and treats it as lost until then.
    options.syncFile = false;
    // The callback holds its own reference to the child progress. A total of zero or less counts
    // as unknown and leaves the old total in place, while the byte count is still updated.
    options.progress = [transfer](qint64 done, qint64 total) {
        if (total > 0 && transfer->totalUnitCount() != total)
            transfer->setTotalUnitCount(total);
        transfer->setCompletedUnitCount(done);
    };
    platform::HttpResult answer = co_await platform::StorageClient::getToFile(url, staged, options);
    // A transfer without an HTTP answer becomes an error, while a refusal from the server is
    // returned below as a plain status. The split lets download() react to 403 and 404. Both paths
    // remove the staged file first.
    if (!answer.ok()) {
        platform::Files::removeIfPresent(staged);
        co_return DriveApi::networkError(answer.error());
    }
    const int status = answer.value().status;
    if (status < 200 || status >= 300) {
        platform::Files::removeIfPresent(staged);
        co_return status;
    }
    // The rename is asked not to replace anything, so a file already at the destination makes the
    // download fail. Callers therefore pass a fresh UUID name.
    if (!platform::Files::renameNoReplace(staged, destination)) {
        platform::Files::removeIfPresent(staged);
        co_return fileError(QStringLiteral("download: cannot move the file into place"));
    }
    co_return status;
}

// The file's bytes into `destination` through a signed URL; a URL refused
// with 403 is fetched afresh once (the progress then grows by 100 units).
QCoro::Task<DriveResult<void>> download(Context& context, QString fileId, QString destination,
                                        std::shared_ptr<fp::Progress> progress, CancelToken cancel)
{
    // At most two rounds. `refetchAllowed` is cleared by the first 403, so a second 403 falls
    // through to the server error "download HTTP 403". Each round asks for a new URL, since the
    // refused one is no use again.
    for (bool refetchAllowed = true, grow = false;;) {
        DriveResult<QUrl> url = co_await calls::downloadUrl(context.client, fileId, cancel);
        if (!url.ok())
            co_return std::move(url).error();
        // Grows only once the new URL is there. With a starting total of 100, the second round
        // makes it 200, and the two child transfers together are worth 190 of those units.
        if (grow)
            progress->setTotalUnitCount(progress->totalUnitCount() + 100);
        DriveResult<int> status = co_await downloadOnce(url.value(), destination, progress, cancel);
        if (!status.ok())
            co_return std::move(status).error();
        const int code = status.value();
        if (code >= 200 && code < 300)
            co_return DriveResult<void>();
        if (code == 403 && refetchAllowed) {
            refetchAllowed = false;
            grow = true;
            continue;
        }
        // A 404 gets its own error kind, so callers can tell a vanished file from other refusals,
        // which carry just their status number as text.
        if (code == 404)
            co_return DriveError::notFound();
        co_return DriveError::server(QStringLiteral("download HTTP ") + QString::number(code));
    }
}

} // namespace

// Gets the MD5 by downloading the whole file into a temporary copy and hashing that, so a call
// costs a full transfer. Callers compare sizes first and call this only for a row that has a size.
QCoro::Task<DriveResult<QString>> serviceMd5(Context& context, DriveItem row, CancelToken cancel)
{
    const platform::Result<QString, fp::Error> folder = downloadFolder(context);
    if (!folder.ok())
        co_return DriveError::foreign(folder.error());
    const QString copy = QDir(folder.value()).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    // This progress is not handed to anyone; it exists because download() needs a parent for its
    // transfers.
    const std::shared_ptr<fp::Progress> progress = fp::Progress::create(100);
    // No cleanup is needed on failure: download() puts a file at `copy` only when it succeeds, and
    // removes its staged file otherwise.
    DriveResult<void> fetched = co_await download(context, row.id, copy, progress, cancel);
    if (!fetched.ok())
        co_return std::move(fetched).error();
    DriveResult<QString> theirs = co_await DriveUploads::md5OffThread(copy, 0, row.size.value_or(0));
    // Runs before the hash result is looked at, so the copy goes away whether or not hashing
    // worked.
    platform::Files::removeIfPresent(copy);
    co_return theirs;
}

// Tells whether the service's file has the same bytes as the one at `path`. The cheap checks come
// first: a folder, a row without a size or a differing size (say 10 bytes here and 12 there) gives
// false without a download. An error means the question could not be settled, which is not the
// same as false.
QCoro::Task<DriveResult<bool>> serviceHolds(Context& context, DriveItem row, QString path, CancelToken cancel)
{
    const DriveResult<qint64> size = DriveRows::fileSize(path);
    if (!size.ok())
        co_return size.error();
    if (row.isFolder || !row.size || *row.size != size.value())
        co_return false;
    DriveResult<QString> theirs = co_await serviceMd5(context, row, cancel);
    if (!theirs.ok())
        co_return std::move(theirs).error();
    DriveResult<QString> mine = co_await DriveUploads::md5OffThread(path, 0, size.value());
    if (!mine.ok())
        co_return std::move(mine).error();
    // Two empty digests would compare equal, so an empty one is never taken as a match.
    co_return !mine.value().isEmpty() && mine.value() == theirs.value();
}

// Runs one fetch to its single completion call: row, folder check, temporary folder, download,
// answer. Parameters are taken by value because the coroutine goes on after fetchContents has
// returned. Each early exit has to call `completion` first, or the host would be left without an
// answer.
QCoro::Task<> fetchTask(std::shared_ptr<Context> context, QString id, std::shared_ptr<fp::Progress> progress,
                        FileProviderExtension::FetchCompletion completion)
{
    // Both the host (through the progress) and invalidate() may cancel it.
    const LinkedCancel linked(progress->cancelToken(), context->downloads());
    const CancelToken cancel = linked.token();
    const auto fail = [&](const DriveError& error) {
        context->log.error(QStringLiteral("fetch %1: %2").arg(id, error.description()));
        completion(std::nullopt, nullptr, SyncRules::fileProviderError(error, id));
    };

    // The row is read before the download because it shows whether the id is a folder, and it
    // becomes the item handed to the host along with the bytes.
    DriveResult<DriveItem> row = co_await calls::item(context->client, id, cancel);
    if (!row.ok()) {
        fail(row.error());
        co_return;
    }
    if (row.value().isFolder) {
        context->log.error(QStringLiteral("fetch %1: a folder has no contents").arg(id));
        completion(std::nullopt, nullptr,
                   fp::Error(QString::fromLatin1(fp::ErrorDomain::cocoa), fp::CocoaErrorCode::fileReadUnknown,
                             QStringLiteral("a folder has no contents")));
        co_return;
    }
    const platform::Result<QString, fp::Error> folder = downloadFolder(*context);
    if (!folder.ok()) {
        fail(DriveError::foreign(folder.error()));
        co_return;
    }
    // A random name keeps two fetches of the same item from meeting at one path, which the
    // no-replace rename would turn into a failure.
    const QString destination =
        QDir(folder.value()).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    DriveResult<void> done = co_await download(*context, row.value().id, destination, progress, cancel);
    if (!done.ok()) {
        fail(done.error());
        co_return;
    }
    // The transfers account for 95 units of 100, or 190 of 200 after a refetch, so the rest is
    // filled here, before the host is answered.
    progress->setCompletedUnitCount(progress->totalUnitCount());
    // The file stays at `destination`: it is handed over to the host with this call and must not
    // be removed here.
    completion(destination, std::make_shared<const DriveFileProviderItem>(row.value()), std::nullopt);
}

std::shared_ptr<fp::Progress> FileProviderExtension::fetchContents(const QString& identifier,
                                                                   const std::optional<fp::ItemVersion>& version,
                                                                   FetchCompletion completion)
{
    // The current contents are fetched whatever version the host knows.
    Q_UNUSED(version);
    Once<const std::optional<QString>&, const fp::ItemPtr&, const std::optional<fp::Error>&> answer(
        std::move(completion));
    // An identifier that isn't a server id is answered at once, before this method returns, and no
    // request is made.
    if (!SyncRules::isServerId(identifier)) {
        answer(std::nullopt, nullptr, fp::Error::nonExistentItem(identifier));
        return fp::Progress::create();
    }
    auto progress = fp::Progress::create(100);
    // The task holds the shared context, not this extension object, so the context stays alive
    // until the fetch has ended.
    startSoon([context = m_context, identifier, progress, answer] {
        fetchTask(context, identifier, progress, FetchCompletion(answer));
    });
    return progress;
}

// ---- Creation ----

namespace {

// A folder `name` in `parentId`; a folder already there under that exact
// name is adopted (a retried creation whose first answer was lost finds its
// own folder).
QCoro::Task<DriveResult<DriveItem>> createFolder(DriveClient client, QString name, std::optional<QString> parentId,
                                                 CancelToken cancel)
{
    DriveResult<DriveItem> created = co_await calls::createFolder(client, name, parentId, cancel);
    // Only a name collision goes on to the lookup below; success and every other error are
    // returned unchanged.
    if (created.ok() || !created.error().is(DriveError::Kind::NameCollision))
        co_return created;
    DriveResult<QList<DriveItem>> siblings =
        co_await calls::list(client, parentId, cancel);
    if (!siblings.ok())
        co_return std::move(siblings).error();
    // The comparison is case-sensitive and skips files: a collision of "Docs" with a folder
    // "docs", or with a file "Docs", adopts nothing and ends in the collision error.
    for (const DriveItem& row : siblings.value())
        if (row.isFolder && row.name == name)
            co_return row;
    co_return DriveError::nameCollision();
}

} // namespace

QCoro::Task<> createFolderTask(std::shared_ptr<Context> context, QString name, QString parentIdentifier,
                               fp::ChangedFields pending, std::shared_ptr<fp::Progress> progress, ChangeAnswer answer)
{
    DriveResult<DriveItem> row =
        co_await createFolder(context->client, name, SyncRules::serverId(parentIdentifier), progress->cancelToken());
    if (!row.ok()) {
        context->log.error(QStringLiteral("create folder: %1").arg(row.error().description()));
        // The new folder has no id yet, so the error is tied to the parent's identifier.
        answer(nullptr, {}, false, SyncRules::fileProviderError(row.error(), parentIdentifier));
        co_return;
    }
    answer(std::make_shared<const DriveFileProviderItem>(row.value()), pending, false, std::nullopt);
}

// Works in a fixed order: adopt a matching file already on the service, stop if there is nothing
// to upload, otherwise upload. `contentsPath` is set whenever the upload is reached, because
// createItem refuses a missing one unless `mayAlreadyExist` is set, and that branch returns before
// the upload.
QCoro::Task<> createFileTask(std::shared_ptr<Context> context, NewFile file, std::shared_ptr<fp::Progress> progress,
                             ChangeAnswer answer)
{
    const CancelToken cancel = progress->cancelToken();
    const std::optional<QString> parentId = SyncRules::serverId(file.parentIdentifier);
    const auto fail = [&](const DriveError& error) {
        context->log.error(QStringLiteral("create file: %1").arg(error.description()));
        answer(nullptr, {}, false, SyncRules::fileProviderError(error, file.parentIdentifier));
    };

    // Without this flag the listing and any comparing downloads are skipped, and the file goes
    // straight to upload.
    if (file.mayAlreadyExist) {
        DriveResult<QList<DriveItem>> siblings =
            co_await calls::list(context->client, parentId, cancel);
        if (!siblings.ok()) {
            fail(siblings.error());
            co_return;
        }
        for (const DriveItem& row : siblings.value()) {
            if (row.isFolder || row.name != file.name)
                continue;
            // A same-named file may be another's: only the bytes this create
            // hands over now, or an earlier attempt of it handed over (the
            // file was written to since), make it this file's own.
            bool same = !file.contentsPath;
            // With no contents there is nothing to compare, so `same` is already true and the name
            // alone decides. `earlier` marks a match with bytes of a previous attempt, and is only
            // looked into when `same` is false.
            bool earlier = false;
            if (!same && row.size && *row.size == file.size) {
                DriveResult<bool> held = co_await serviceHolds(*context, row, *file.contentsPath, cancel);
                if (!held.ok()) {
                    fail(held.error());
                    co_return;
                }
                same = held.value();
            }
            // Sizes are compared first so that a file is downloaded only if an earlier attempt
            // sent that many bytes. Example: the file now has 500 bytes, an attempt sent 300 and
            // the row has 300. The current bytes can't match, but the row is downloaded and its
            // MD5 checked against that attempt.
            const bool sentThatSize = row.size && std::any_of(file.sentBefore.begin(), file.sentBefore.end(),
                                                              [&](const fp::SentBytes& sent) { return sent.size == *row.size; });
            if (!same && sentThatSize) {
                DriveResult<QString> theirs = co_await serviceMd5(*context, row, cancel);
                if (!theirs.ok()) {
                    fail(theirs.error());
                    co_return;
                }
                const QByteArray md5 = theirs.value().toLatin1();
                // Size and digest must match within the same record; the size of one attempt with
                // the digest of another does not count.
                earlier = std::any_of(file.sentBefore.begin(), file.sentBefore.end(), [&](const fp::SentBytes& sent) {
                    return sent.size == *row.size && !md5.isEmpty() && sent.md5 == md5;
                });
            }
            if (same || earlier) {
                // Bytes of an earlier attempt: the current ones follow as a
                // change of that file.
                const fp::ChangedFields pending = earlier ? file.pending | fp::ItemField::Contents : file.pending;
                // In the 300-byte case above, the row is adopted with Contents added to the
                // pending fields. If no sibling matches, the loop ends and the file is handled as
                // new.
                answer(std::make_shared<const DriveFileProviderItem>(row), pending, false, std::nullopt);
                co_return;
            }
        }
        if (!file.contentsPath) {
            // Not on the service, and nothing to upload.
            answer(nullptr, {}, false, std::nullopt);
            co_return;
        }
        // Reached with size 0 only when `sentBefore` is not empty, since createItem refuses the
        // other empty files itself.
        if (file.size == 0) {
            // Emptied since an attempt that is not on the service.
            context->log.notice(QStringLiteral("create: keeping empty file local-only"));
            answer(nullptr, {}, false, SyncRules::excludedFromSync());
            co_return;
        }
    }

    const QString mimeType = FileProviderExtension::mime(file.name, file.contentType);
    DriveResult<DriveItem> row = co_await calls::upload(context->client, *file.contentsPath, file.name, parentId, mimeType,
                                                        FileProviderExtension::byteCounter(progress), cancel);
    if (!row.ok()) {
        fail(row.error());
        co_return;
    }
    context->log.notice(QStringLiteral("uploaded %1 (%2 B)").arg(row.value().id).arg(file.size));
    answer(std::make_shared<const DriveFileProviderItem>(row.value()), file.pending, false, std::nullopt);
    // Comes after the answer, through which the host learns the new item's id.
    context->freeUpSpaceIfLarge(row.value().id, file.size);
}

std::shared_ptr<fp::Progress> FileProviderExtension::createItem(const fp::Item& itemTemplate, fp::ChangedFields fields,
                                                                const std::optional<QString>& contentsPath,
                                                                fp::CreateOptions options,
                                                                const QList<fp::SentBytes>& sentBefore,
                                                                ChangeCompletion completion)
{
    ChangeAnswer answer(std::move(completion));
    // Answers at once and returns a new progress, so a refused creation never starts a task and
    // the caller still gets a progress object.
    const auto refuse = [&](const fp::Error& error) {
        answer(nullptr, {}, false, error);
        return fp::Progress::create();
    };
    const QString& name = itemTemplate.filename;
    const QString& parentIdentifier = itemTemplate.parentIdentifier;
    // The fields outside `syncedFields` go back to the host as still pending, so it knows the
    // creation did not apply them.
    const fp::ChangedFields pending = fields & ~syncedFields;

    if (SyncRules::isJunk(name) || itemTemplate.contentType == QLatin1String(fp::ContentType::symbolicLink))
        return refuse(SyncRules::excludedFromSync());
    if (parentIdentifier == QLatin1String(ItemIdentifiers::trashContainer))
        return refuse(SyncRules::cannotSynchronize(noTrashReason()));
    const std::optional<QString> parentId = SyncRules::serverId(parentIdentifier);
    // Only a parent id that is present but malformed is refused. An empty `parentId` passes and is
    // handed on to the service calls as it is.
    if (parentId && !SyncRules::isServerId(*parentId))
        return refuse(fp::Error::nonExistentItem(parentIdentifier));

    if (itemTemplate.isFolder()) {
        auto progress = fp::Progress::create(1);
        // A folder has no byte size, hence the empty argument to takesTurn. The second callback
        // gives the cancelled answer in place of the task's own.
        startInTurn(
            takesTurn(std::nullopt), progress->cancelToken(),
            [context = m_context, name, parentIdentifier, pending, progress, answer] {
                return createFolderTask(context, name, parentIdentifier, pending, progress, answer);
            },
            [answer] { answer(nullptr, {}, false, fp::Error::cancelled()); });
        return progress;
    }

    // The values are positional and must follow the order of NewFile's fields. The 0 is the size,
    // filled in below when there are contents.
    NewFile file{name, itemTemplate.contentType, parentIdentifier, contentsPath, 0,
                 options.testFlag(fp::CreateOption::MayAlreadyExist), pending, sentBefore};
    if (contentsPath) {
        // A size that can't be read is a passing failure, not an empty file:
        // the host tries again rather than keeping the file local for good.
        const DriveResult<qint64> size = DriveRows::fileSize(*contentsPath);
        if (!size.ok())
            return refuse(SyncRules::fileProviderError(size.error(), parentIdentifier));
        file.size = size.value();
    }
    // An empty file stays local, unless an earlier attempt that may be on
    // the service sent bytes: that file then takes the emptying.
    const bool mayBeSent = file.mayAlreadyExist && !sentBefore.isEmpty();
    // Example: an empty file with no earlier bytes is refused here, while one with
    // `mayAlreadyExist` and a `sentBefore` record goes on to the task. A missing path also goes on
    // if `mayAlreadyExist` is set, so that the file can be looked up by name.
    if ((!contentsPath && !file.mayAlreadyExist) || (contentsPath && file.size == 0 && !mayBeSent)) {
        m_context->log.notice(QStringLiteral("create: keeping empty file local-only"));
        return refuse(SyncRules::excludedFromSync());
    }
    // One unit per byte, so 3000 bytes give a total of 3000. The minimum of 1 covers the lookups
    // that go on with size 0, which would otherwise have a total of zero.
    auto progress = fp::Progress::create(std::max<qint64>(file.size, 1));
    startInTurn(
        takesTurn(file.size), progress->cancelToken(),
        [context = m_context, file, progress, answer] { return createFileTask(context, file, progress, answer); },
        [answer] { answer(nullptr, {}, false, fp::Error::cancelled()); });
    return progress;
}

} // namespace nuvaro::drive
