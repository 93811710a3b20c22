// Content changes and conflicted copies, item modification and deletion.
#include "drive/ClientCalls.h"
#include "drive/DriveFileProviderItem.h"
#include "drive/DriveRows.h"
#include "drive/FileProviderContext.h"
#include "drive/SyncRules.h"
#include "platform/fileprovider/ItemIdentifiers.h"

namespace nuvaro::drive {
namespace {

namespace fp = platform::fp;
using platform::CancelToken;
using fp::ItemIdentifiers;
using Replaced = FileProviderExtension::Replaced;

// ---- Content changes ----

// A failure of the upload that follows a refused replacement. Not-found
// there must not reach the host as "no such item" of the edited file: the
// host would take the edit for gone and could drop its bytes. It is a
// passing failure instead, and the host sends the edit again.
DriveError followUpFailure(DriveError error)
{
    if (error.is(DriveError::Kind::NotFound))
        return DriveError::foreign(SyncRules::transient(QStringLiteral("follow-up upload: not found")));
    return error;
}

// Uploads the bytes at `path` as a new file `name` in `parentId`; when that
// folder is gone on the service, into the drive's root.
QCoro::Task<DriveResult<DriveItem>> uploadAsNew(DriveClient client, QString path, QString name,
                                                std::optional<QString> parentId, CancelToken cancel)
{
    const QString mimeType = DriveRows::mimeType(name);
    const auto upload = [&](std::optional<QString> parent) {
        return calls::upload(client, path, name, parent, mimeType, DriveUploads::Progress(), cancel);
    };
    // The root is tried second only when a folder was named. Without one the first upload already
    // aimed at the root, and repeating it would meet the same answer.
    DriveResult<DriveItem> row = co_await upload(parentId);
    // The service's folder-missing codes arrive mapped to not-found.
    if (!row.ok() && row.error().is(DriveError::Kind::NotFound) && parentId)
        row = co_await upload(std::nullopt);
    co_return row;
}

// Replaces the contents of `id` with the bytes at `path` (see the class:
// the user's bytes are never lost).
QCoro::Task<DriveResult<Replaced>> replaceContents(Context& context, QString id, QString path, QString name,
                                                   std::optional<QString> parentId, std::optional<QString> ifVersion,
                                                   std::optional<QString> baseContent, DriveUploads::Progress progress,
                                                   CancelToken cancel)
{
    // The outcomes are tried in a fixed order. A file that is gone, or a conflict without a row,
    // is uploaded as new. A conflict over unchanged contents is replaced over the newer version.
    // If the service already holds these bytes, its row is the answer. Only then is a conflicted
    // copy made.
    const QString mimeType = DriveRows::mimeType(name);
    // The counter is a parameter because the second replacement below must run without one.
    const auto replace = [&](std::optional<QString> version, DriveUploads::Progress counter) {
        return calls::replaceContents(context.client, id, path, version, mimeType, counter, cancel);
    };
    DriveResult<DriveItem> replaced = co_await replace(ifVersion, progress);
    // The flag in Replaced says whether the service's contents won. False means that the row
    // returned stands for the user's bytes.
    if (replaced.ok())
        co_return Replaced{replaced.value(), false};
    const DriveError error = replaced.error();

    const auto asNew = [&](QString newName, std::optional<QString> parent) -> QCoro::Task<DriveResult<DriveItem>> {
        return uploadAsNew(context.client, path, newName, parent, cancel);
    };
    if (error.is(DriveError::Kind::NotFound)) {
        context.log.notice(QStringLiteral("edited file %1 is gone on the server: re-uploading").arg(id));
        DriveResult<DriveItem> row = co_await asNew(name, parentId);
        if (!row.ok())
            co_return followUpFailure(std::move(row).error());
        // This row belongs to the newly uploaded file, so its id is not the `id` that was edited.
        co_return Replaced{row.value(), false};
    }
    // Other failures keep their kind, so that the host is told about offline or a refused token as
    // such.
    if (!error.is(DriveError::Kind::Conflict))
        co_return error;
    // Without the service's row there is no version to replace over and nothing to compare with,
    // so the bytes go up as a new file under their own name.
    if (!error.current()) {
        DriveResult<DriveItem> row = co_await asNew(name, parentId);
        if (!row.ok())
            co_return followUpFailure(std::move(row).error());
        co_return Replaced{row.value(), false};
    }
    const DriveItem current = *error.current();
    // Example: the edit began at version v1 with contents c1, and a rename elsewhere made it v2,
    // still with c1. The replacement is then repeated over v2. If either content version is
    // unknown they do not count as equal, and the bytes are compared below.
    if (baseContent && current.contentVersion && *current.contentVersion == *baseContent) {
        // Only the metadata moved on (a rename or move elsewhere): the
        // contents are still the ones this edit started from.
        context.log.notice(QStringLiteral("content edit over a metadata-only server change on %1").arg(id));
        // The first attempt may already have counted bytes on this transfer's progress, and
        // counting them twice would run past the total.
        const DriveUploads::Progress noProgress;
        DriveResult<DriveItem> again = co_await replace(current.version, noProgress);
        // There is no third attempt: another conflict here is returned as a failure.
        if (!again.ok())
            co_return followUpFailure(std::move(again).error());
        co_return Replaced{again.value(), false};
    }
    // The service may hold this very edit: taken before a restart that lost
    // its record here, or by a commit whose answer was lost and whose repeat
    // now meets the version it made. That is no conflict.
    DriveResult<bool> ours = co_await serviceHolds(context, current, path, cancel);
    // A check that fails ends the edit with an error. Going on would risk a conflicted copy of
    // bytes the service already has.
    if (!ours.ok())
        co_return followUpFailure(std::move(ours).error());
    if (ours.value()) {
        context.log.notice(QStringLiteral("content edit on %1 was already on the server").arg(id));
        co_return Replaced{current, false};
    }
    const QString copyName = SyncRules::conflictedCopyName(name, platform::Clock::current().now());
    // The copy goes into the folder where the service has the file now, which may differ from
    // `parentId`, so that both versions lie side by side.
    DriveResult<DriveItem> copy = co_await asNew(copyName, current.parentId);
    if (!copy.ok())
        co_return followUpFailure(std::move(copy).error());
    context.log.notice(QStringLiteral("content conflict on %1: local bytes saved as %2").arg(id, copy.value().id));
    // Returns the service's row, not the copy's. This point is reached only once the copy is
    // stored, because the flag makes modifyTask() ask the host to fetch the service's contents
    // over the local ones.
    co_return Replaced{current, true};
}

// ---- Modification ----

struct MetadataOutcome {
    // Applied carries the row after the change and ServerWins the service's row without it.
    // GoneOnServer carries no usable row and is the default, so MetadataOutcome{} means "gone".
    enum class Kind { Applied, ServerWins, GoneOnServer };
    Kind kind = Kind::GoneOnServer;
    DriveItem row;
};

// Renames, moves or both in one call. An empty `name` means the name stays. An empty `parentId` is
// a valid target, so `moved` has to say separately whether the folder changes.
QCoro::Task<DriveResult<MetadataOutcome>> applyMetadata(Context& context, QString id, std::optional<QString> name,
                                                        bool moved, std::optional<QString> parentId,
                                                        std::optional<QString> ifVersion, CancelToken cancel)
{
    std::optional<QString> version = ifVersion;
    // Runs at most twice. Example: the change is based on v1 and the service is at v3; the first
    // call conflicts and the second is sent over v3. A second conflict is returned as an error.
    for (bool reapplyAllowed = true;;) {
        DriveResult<DriveItem> row = co_await calls::modify(context.client, id, name, moved, parentId, version, cancel);
        if (row.ok())
            co_return MetadataOutcome{MetadataOutcome::Kind::Applied, row.value()};
        const DriveError& error = row.error();
        if (error.is(DriveError::Kind::NotFound))
            co_return MetadataOutcome{};
        // mapError() has no kind of its own for this code, so it arrives as a server text. The
        // move cannot be applied, and the service's current row is fetched so that the host can
        // return to it.
        if (error.is(DriveError::Kind::Server) && error.message().contains(QLatin1String("cycle"))) {
            DriveResult<DriveItem> current =
                co_await calls::item(context.client, id, cancel);
            if (!current.ok())
                co_return std::move(current).error();
            co_return MetadataOutcome{MetadataOutcome::Kind::ServerWins, current.value()};
        }
        if (error.is(DriveError::Kind::Conflict)) {
            // A conflict without a row is treated as an item that no longer exists.
            if (!error.current())
                co_return MetadataOutcome{};
            if (reapplyAllowed) {
                context.log.notice(QStringLiteral("metadata conflict on %1: re-applying local change").arg(id));
                // `error` refers into `row`, which ends with this pass of the loop, so the version
                // is copied out before continuing.
                version = error.current()->version;
                reapplyAllowed = false;
                continue;
            }
        }
        co_return std::move(row).error();
    }
}

// The host's request, copied in modifyItem() so that the task owns all it needs when its turn
// comes.
struct Modification {
    QString id;
    QString filename;
    fp::ItemVersion baseVersion;
    bool nameChanged = false;
    bool parentChanged = false;
    // Set only when the host also gave a path, so `contentsPath` may be dereferenced whenever this
    // is true.
    bool contentChanged = false;
    std::optional<QString> parentId;
    // Changed fields outside syncedFields; they are handed back with the answer.
    fp::ChangedFields pending;
    std::optional<QString> contentsPath;
    // Of the contents; none when it could not be read.
    std::optional<qint64> size;
};

// Applies the name and folder first and the contents after, so that both changes build on one line
// of versions. Every path through the task ends with one answer to the host.
QCoro::Task<> modifyTask(std::shared_ptr<Context> context, Modification change,
                         std::shared_ptr<fp::Progress> progress, ChangeAnswer answer)
{
    const CancelToken cancel = progress->cancelToken();
    const QString id = change.id;
    const auto fail = [&](const fp::Error& error, const QString& description) {
        context->log.error(QStringLiteral("modify %1: %2").arg(id, description));
        answer(nullptr, {}, false, error);
    };
    const auto failWith = [&](const DriveError& error) {
        fail(SyncRules::fileProviderError(error, id), error.description());
    };
    const auto finish = [&](const DriveItem& row, bool fetchContents = false) {
        answer(std::make_shared<const DriveFileProviderItem>(row), change.pending, fetchContents, std::nullopt);
    };

    // The version the next call is based on. It starts as the host's and moves forward when the
    // metadata change succeeds.
    std::optional<QString> version = SyncRules::ifVersion(change.baseVersion);
    std::optional<DriveItem> current;
    if (change.nameChanged || change.parentChanged) {
        // Named, never built inside the co_await: GCC 12 destroyed this
        // conditional temporary twice and every rename corrupted the heap.
        const std::optional<QString> newName =
            change.nameChanged ? std::optional<QString>(change.filename) : std::nullopt;
        DriveResult<MetadataOutcome> outcome =
            co_await applyMetadata(*context, id, newName, change.parentChanged, change.parentId, version, cancel);
        if (!outcome.ok()) {
            failWith(outcome.error());
            co_return;
        }
        switch (outcome.value().kind) {
        case MetadataOutcome::Kind::Applied:
            current = outcome.value().row;
            // The rename itself made a new version. If the host's v1 became v2 here, replacing the
            // contents over v1 would conflict with our own change.
            version = current->version;
            if (!change.contentChanged) {
                finish(*current);
                co_return;
            }
            break;
        case MetadataOutcome::Kind::ServerWins:
            finish(outcome.value().row);
            co_return;
        // With no new contents there is nothing left to save, and an answer without item or error
        // says that the item is gone. With new contents the task goes on: replaceContents() meets
        // the missing file and uploads the bytes as a new one.
        case MetadataOutcome::Kind::GoneOnServer:
            if (!change.contentChanged) {
                answer(nullptr, {}, false, std::nullopt);
                co_return;
            }
            break;
        }
    }

    if (change.contentChanged) {
        if (!change.size) {
            // Unreadable is not empty: the host sends the edit again.
            fail(SyncRules::transient(QStringLiteral("contents unreadable")), QStringLiteral("contents unreadable"));
            co_return;
        }
        // Refused before any content call is made.
        if (*change.size == 0) {
            fail(SyncRules::cannotSynchronize(SyncRules::zeroByteReason()), QStringLiteral("empty file"));
            co_return;
        }
        // Used where the bytes have to go up as a new file. If the request names no folder, the
        // one in the row from the metadata change is taken.
        std::optional<QString> parentId = change.parentId;
        if (!parentId && current)
            parentId = current->parentId;
        DriveResult<Replaced> replaced =
            co_await replaceContents(*context, id, *change.contentsPath, change.filename, parentId, version,
                                     SyncRules::baseContentVersion(change.baseVersion),
                                     FileProviderExtension::byteCounter(progress), cancel);
        if (!replaced.ok()) {
            failWith(replaced.error());
            co_return;
        }
        // When the service won, the host is also told to fetch the contents, since its local bytes
        // now live in the conflicted copy.
        finish(replaced.value().item, replaced.value().serverWon);
        // Done after the answer, and only when the local bytes are the ones the service holds. The
        // id comes from the row because the upload may have made a new file.
        if (!replaced.value().serverWon)
            context->freeUpSpaceIfLarge(replaced.value().item.id, *change.size);
        co_return;
    }

    // Nothing the service stores changed: the row as it is.
    DriveResult<DriveItem> row = co_await calls::item(context->client, id, cancel);
    // An item missing on the service is answered without an error, as in the metadata case above.
    if (row.ok())
        finish(row.value());
    else if (row.error().is(DriveError::Kind::NotFound))
        answer(nullptr, {}, false, std::nullopt);
    else
        failWith(row.error());
}

// ---- Deletion ----

struct Rejected {
    // The service's row as it stands after a refused deletion, sent to the host along with the
    // error.
    DriveItem current;
};

// Trashes `id` over `version`: done, rejected (with the service's row), or
// failed.
QCoro::Task<DriveResult<std::optional<Rejected>>> trash(Context& context, QString id, fp::ItemVersion version,
                                                        CancelToken cancel)
{
    // The first call is guarded by the version the host saw. A conflict is then judged by
    // contents, so a rename elsewhere does not stop the deletion but newer contents do.
    const std::optional<QString> ifVersion = SyncRules::ifVersion(version);
    DriveResult<void> trashed =
        co_await calls::trash(context.client, id, ifVersion, cancel);
    if (trashed.ok())
        co_return std::optional<Rejected>();
    const DriveError error = trashed.error();
    // The service refuses to trash such a folder, so its row is read in order to report a
    // rejection instead of a failure.
    if (error.is(DriveError::Kind::Server) && error.message().contains(QLatin1String("system_folder"))) {
        DriveResult<DriveItem> row = co_await calls::item(context.client, id, cancel);
        if (!row.ok())
            co_return std::move(row).error();
        co_return std::optional<Rejected>(Rejected{row.value()});
    }
    if (!error.is(DriveError::Kind::Conflict))
        co_return error;
    // As in applyMetadata(), no row means that the item is gone, and the deletion counts as done.
    if (!error.current())
        co_return std::optional<Rejected>();
    const DriveItem current = *error.current();
    const std::optional<QString> base = SyncRules::baseContentVersion(version);
    // With base contents c1, a current row holding c1 is trashed over its newer version, while one
    // holding c2 is rejected. An unknown base counts as the same contents; an unknown current
    // content version counts as different.
    const bool sameContents = !base || (current.contentVersion && *current.contentVersion == *base);
    // Folders are exempt from the comparison, so a changed folder is still trashed.
    if (!current.isFolder && !sameContents)
        co_return std::optional<Rejected>(Rejected{current});
    const std::optional<QString> newer = current.version;
    // Repeated once, over the version from the conflict. If the item changes yet again, the error
    // goes to the caller.
    DriveResult<void> again = co_await calls::trash(context.client, id, newer, cancel);
    if (!again.ok())
        co_return std::move(again).error();
    co_return std::optional<Rejected>();
}

using DeleteAnswer = Once<const std::optional<fp::Error>&, const fp::ItemPtr&>;

// Checks that a folder is empty unless the deletion is recursive, then lets trash() decide. A
// rejection is answered with both an error and the service's row.
QCoro::Task<> deleteTask(std::shared_ptr<Context> context, QString id, fp::ItemVersion version, bool recursive,
                         std::shared_ptr<fp::Progress> progress, DeleteAnswer answer)
{
    const CancelToken cancel = progress->cancelToken();
    const auto fail = [&](const DriveError& error) {
        context->log.error(QStringLiteral("delete %1: %2").arg(id, error.description()));
        answer(SyncRules::fileProviderError(error, id), nullptr);
    };
    if (!recursive) {
        DriveResult<DriveItem> row = co_await calls::item(context->client, id, cancel);
        if (!row.ok()) {
            // Already gone is what the host wanted, so it is answered as a success.
            if (row.error().is(DriveError::Kind::NotFound))
                answer(std::nullopt, nullptr);
            else
                fail(row.error());
            co_return;
        }
        if (row.value().isFolder) {
            // A single child is enough to refuse, so the listing asks for no more than 1.
            DriveResult<DriveListPage> children =
                co_await calls::listPage(context->client, id, std::nullopt, 1, cancel);
            if (!children.ok()) {
                fail(children.error());
                co_return;
            }
            if (!children.value().items.isEmpty()) {
                answer(fp::Error::fileProvider(fp::ErrorCode::directoryNotEmpty), nullptr);
                co_return;
            }
        }
    }
    DriveResult<std::optional<Rejected>> outcome = co_await trash(*context, id, version, cancel);
    if (!outcome.ok()) {
        fail(outcome.error());
        co_return;
    }
    // The row goes with the error so that the host can show the item again as the service has it.
    if (const std::optional<Rejected>& rejected = outcome.value()) {
        answer(fp::Error::rejectedDeletion(id), std::make_shared<const DriveFileProviderItem>(rejected->current));
        co_return;
    }
    context->log.notice(QStringLiteral("trashed %1").arg(id));
    answer(std::nullopt, nullptr);
}

} // namespace

// Requests that need no service call are answered at once. The others are copied into a
// Modification and started in turn, and the returned progress is what the host cancels them
// through.
std::shared_ptr<fp::Progress> FileProviderExtension::modifyItem(const fp::Item& item, const fp::ItemVersion& baseVersion,
                                                                fp::ChangedFields changedFields,
                                                                const std::optional<QString>& contentsPath,
                                                                ChangeCompletion completion)
{
    ChangeAnswer answer(std::move(completion));
    const QString& identifier = item.identifier;
    const fp::ChangedFields pending = changedFields & ~syncedFields;
    // Answers immediately and returns a new progress with no task behind it.
    const auto refuse = [&](const fp::ItemPtr& result, fp::ChangedFields fields, const std::optional<fp::Error>& error) {
        answer(result, fields, false, error);
        return fp::Progress::create();
    };
    const bool nameChanged = changedFields.testFlag(fp::ItemField::Filename);
    const bool parentChanged = changedFields.testFlag(fp::ItemField::ParentItemIdentifier);

    // The root is not a row on the service. The host gets it back unchanged and without an error.
    if (identifier == QLatin1String(ItemIdentifiers::rootContainer))
        return refuse(DriveFileProviderItem::root(), pending, std::nullopt);
    if (!SyncRules::isServerId(identifier))
        return refuse(nullptr, pending, fp::Error::nonExistentItem(identifier));
    // Only a new name is checked, so an item that already has such a name can still be moved or
    // edited.
    if (nameChanged && SyncRules::isJunk(item.filename))
        return refuse(nullptr, {}, SyncRules::cannotSynchronize(reservedNameReason()));
    // Moving an item into the trash container is not taken as a deletion; deletions come through
    // deleteItem().
    if (parentChanged && item.parentIdentifier == QLatin1String(ItemIdentifiers::trashContainer))
        return refuse(nullptr, {}, SyncRules::cannotSynchronize(noTrashReason()));
    const std::optional<QString> parentId = SyncRules::serverId(item.parentIdentifier);
    // A folder identifier that is not one of the service's is refused here, before it could be
    // sent as a parent.
    if (parentChanged && parentId && !SyncRules::isServerId(*parentId))
        return refuse(nullptr, {}, fp::Error::nonExistentItem(item.parentIdentifier));

    // The values are matched to the fields by position, so their order must follow the declaration
    // of Modification.
    Modification change{identifier,
                        item.filename,
                        baseVersion,
                        nameChanged,
                        parentChanged,
                        changedFields.testFlag(fp::ItemField::Contents) && contentsPath.has_value(),
                        parentId,
                        pending,
                        contentsPath,
                        std::nullopt};
    // An unreadable file leaves the size unset, which modifyTask() answers with a passing failure.
    // Taking it as 0 would wrongly report an empty file.
    if (contentsPath) {
        const DriveResult<qint64> size = DriveRows::fileSize(*contentsPath);
        if (size.ok())
            change.size = size.value();
    }
    // The total is the file's size in bytes, since the upload adds byte counts to it. A change
    // without contents, or with an empty or unreadable file, gets a total of 1.
    auto progress = fp::Progress::create(std::max<qint64>(change.size.value_or(0), 1));
    // No value means that the change carries no contents at all. A content change of unreadable
    // size is passed as 0 instead.
    const std::optional<qint64> carried =
        change.contentChanged ? std::optional<qint64>(change.size.value_or(0)) : std::nullopt;
    // The first function creates the task when its turn comes, and the second answers for a
    // request cancelled before that. Captures are by value, and the shared context stays alive for
    // as long as the task needs it.
    startInTurn(
        takesTurn(carried), progress->cancelToken(),
        [context = m_context, change, progress, answer] { return modifyTask(context, change, progress, answer); },
        [answer] { answer(nullptr, {}, false, fp::Error::cancelled()); });
    return progress;
}

std::shared_ptr<fp::Progress> FileProviderExtension::deleteItem(const QString& identifier,
                                                                const fp::ItemVersion& baseVersion,
                                                                fp::DeleteOptions options, DeleteCompletion completion)
{
    DeleteAnswer answer(std::move(completion));
    // Refused outright, unlike an identifier that is not the service's, which is answered as done.
    if (identifier == QLatin1String(ItemIdentifiers::rootContainer)) {
        answer(fp::Error::fileProvider(fp::ErrorCode::deletionRejected), nullptr);
        return fp::Progress::create();
    }
    if (!SyncRules::isServerId(identifier)) {
        // Nothing of the service's: nothing to delete there.
        answer(std::nullopt, nullptr);
        return fp::Progress::create();
    }
    auto progress = fp::Progress::create(1);
    // A deletion carries no contents, so it asks for its turn in the same way as a change of
    // metadata alone.
    startInTurn(
        takesTurn(std::nullopt), progress->cancelToken(),
        [context = m_context, identifier, baseVersion, recursive = options.testFlag(fp::DeleteOption::Recursive),
         progress, answer] { return deleteTask(context, identifier, baseVersion, recursive, progress, answer); },
        [answer] { answer(fp::Error::cancelled(), nullptr); });
    return progress;
}

} // namespace nuvaro::drive
