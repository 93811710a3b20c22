/*
 * Answers the host's requests for items, changes and anchors by fetching from the service and
 * reporting to an observer or completion. The enumerator's kind picks the route: an empty one
 * finishes at once, a container lists a folder, and the working set is both listed and followed
 * through the change feed. Each listing or change request fetches a single page; its cursor goes
 * to the host as a page or anchor and comes back with the next request. Rows that are deleted or
 * junk are left out of listings but reported as deletions among changes.
 */
#include "drive/DriveEnumerator.h"

#include "drive/ClientCalls.h"
#include "drive/DriveFileProviderItem.h"
#include "drive/SyncRules.h"
#include "platform/fileprovider/ItemIdentifiers.h"

namespace nuvaro::drive {
namespace {

namespace fp = platform::fp;
using platform::CancelToken;

const platform::SystemLogger& enumerateLog()
{
    static const platform::SystemLogger log(QString::fromLatin1(common::SharedSession::logSubsystem),
                                            QStringLiteral("enumerate"));
    return log;
}

// A service that answers a page with the cursor it was asked for would keep
// the host pulling the same page for ever: that answer is a failure.
DriveError repeatedCursor(const char* function)
{
    return DriveError::server(QLatin1String(function) + QStringLiteral(": cursor repeated"));
}

// Parameters are taken by value because the coroutine suspends on the network and may outlast the
// lambda that started it. Every path ends in exactly one finishing call on the observer.
QCoro::Task<> listFolder(DriveClient client, std::optional<QString> folderId, std::optional<QString> cursor,
                         std::shared_ptr<fp::EnumerationObserver> observer, CancelToken cancel)
{
    DriveResult<DriveListPage> page = co_await calls::listPage(client, folderId, cursor, DriveApi::kPageSize, cancel);
    // The test for `cursor` matters on a first request: a folder that fits in one page has no
    // cursor going in and none coming out, and the two empty optionals would compare equal and
    // turn a complete listing into a failure.
    if (page.ok() && cursor && page.value().nextCursor == cursor)
        page = repeatedCursor("drive_sync_list");
    if (!page.ok()) {
        enumerateLog().error(QStringLiteral("list %1: %2")
                                 .arg(folderId.value_or(QStringLiteral("root")), page.error().description()));
        // The root has no folder id, so the host's own identifier for it stands in when the error
        // names the item.
        const QString identifier = folderId.value_or(QString::fromLatin1(fp::ItemIdentifiers::rootContainer));
        observer->finishEnumeratingWithError(DriveEnumerator::enumerationError(page.error(), identifier));
        co_return;
    }
    // A page whose rows are all hidden gives an empty list here, yet its next cursor is still
    // passed on, so later pages are not lost.
    observer->didEnumerateItems(DriveEnumerator::visible(page.value().items));
    std::optional<fp::Page> next;
    if (page.value().nextCursor)
        next = SyncRules::page(*page.value().nextCursor);
    observer->finishEnumerating(next);
}

// Lists the working set from the change feed, which starts at the beginning when there is no
// cursor. Deleted rows are simply left out, since a listing has no way to report them.
QCoro::Task<> listWorkingSet(DriveClient client, std::optional<QString> cursor,
                             std::shared_ptr<fp::EnumerationObserver> observer, CancelToken cancel)
{
    DriveResult<DriveChangePage> page = co_await calls::changes(client, cursor, cancel);
    // Only a page that promises more may not repeat its cursor. Asked with "c7", an answer of "c7"
    // and hasMore false just means nothing is new; with hasMore true the host would ask for the
    // same page again.
    if (page.ok() && page.value().hasMore && cursor && page.value().nextCursor == *cursor)
        page = repeatedCursor("drive_sync_changes");
    if (!page.ok()) {
        enumerateLog().error(QStringLiteral("working set: %1").arg(page.error().description()));
        observer->finishEnumeratingWithError(DriveEnumerator::enumerationError(page.error(), std::nullopt));
        co_return;
    }
    observer->didEnumerateItems(DriveEnumerator::visible(page.value().items));
    std::optional<fp::Page> next;
    if (page.value().hasMore)
        next = SyncRules::page(page.value().nextCursor);
    observer->finishEnumerating(next);
}

// Reports updates and deletions first and the new anchor last, so the anchor covers only rows
// already handed over. On failure no anchor is given.
QCoro::Task<> followChanges(DriveClient client, std::optional<QString> cursor,
                            std::shared_ptr<fp::ChangeObserver> observer, CancelToken cancel)
{
    DriveResult<DriveChangePage> page = co_await calls::changes(client, cursor, cancel);
    if (page.ok() && page.value().hasMore && cursor && page.value().nextCursor == *cursor)
        page = repeatedCursor("drive_sync_changes");
    if (!page.ok()) {
        enumerateLog().error(QStringLiteral("changes: %1").arg(page.error().description()));
        observer->finishEnumeratingWithError(DriveEnumerator::enumerationError(page.error(), std::nullopt));
        co_return;
    }
    const DriveEnumerator::Split split = DriveEnumerator::split(page.value().items);
    if (!split.updated.isEmpty())
        observer->didUpdateItems(split.updated);
    if (!split.deleted.isEmpty())
        observer->didDeleteItems(split.deleted);
    enumerateLog().debug(QStringLiteral("changes: %1 updated, %2 deleted, more=%3")
                             .arg(split.updated.size())
                             .arg(split.deleted.size())
                             .arg(page.value().hasMore ? 1 : 0));
    // Unlike a listing, the cursor is passed on even when nothing more is waiting, because the
    // host's next request for changes starts from it.
    observer->finishEnumeratingChanges(SyncRules::anchor(page.value().nextCursor), page.value().hasMore);
}

QCoro::Task<> fetchAnchor(DriveClient client, fp::Enumerator::AnchorCompletion completion, CancelToken cancel)
{
    DriveResult<QString> cursor = co_await calls::currentCursor(client, cancel);
    if (!cursor.ok()) {
        enumerateLog().error(QStringLiteral("cursor: %1").arg(cursor.error().description()));
        // The completion takes only an optional anchor, so a failure shows as none and its reason
        // goes to the log.
        completion(std::nullopt);
        co_return;
    }
    completion(SyncRules::anchor(cursor.value()));
}

bool hidden(const DriveItem& row) { return row.isDeleted || SyncRules::isJunk(row.name); }

} // namespace

DriveEnumerator::DriveEnumerator(Kind kind, DriveClient client) : m_kind(std::move(kind)), m_client(std::move(client))
{
}

void DriveEnumerator::invalidate() { m_tasks.cancelAll(); }

void DriveEnumerator::enumerateItems(std::shared_ptr<fp::EnumerationObserver> observer, fp::Page page)
{
    if (!observer)
        return;
    const std::optional<QString> cursor = SyncRules::cursor(page);
    switch (m_kind.type) {
    case Kind::Type::Empty:
        observer->finishEnumerating(std::nullopt);
        return;
    case Kind::Type::Container:
        // The lambda copies what it needs instead of capturing `this`, so the coroutine does not
        // depend on the enumerator. The task it returns is dropped, and the outcome reaches the
        // host through the observer alone.
        m_tasks.add([client = m_client, folderId = m_kind.folderId, cursor, observer](CancelToken cancel) {
            listFolder(client, folderId, cursor, observer, cancel);
        });
        return;
    case Kind::Type::WorkingSet:
        m_tasks.add([client = m_client, cursor, observer](CancelToken cancel) {
            listWorkingSet(client, cursor, observer, cancel);
        });
        return;
    }
}

void DriveEnumerator::enumerateChanges(std::shared_ptr<fp::ChangeObserver> observer, fp::SyncAnchor anchor)
{
    if (!observer)
        return;
    // Handing the same anchor back with no more to come tells the host that it is up to date.
    if (m_kind.type != Kind::Type::WorkingSet) {
        // Folders and the trash never report changes: the working set does.
        observer->finishEnumeratingChanges(anchor, false);
        return;
    }
    const std::optional<QString> cursor = SyncRules::cursor(anchor);
    m_tasks.add([client = m_client, cursor, observer](CancelToken cancel) {
        followChanges(client, cursor, observer, cancel);
    });
}

void DriveEnumerator::currentSyncAnchor(AnchorCompletion completion)
{
    if (!completion)
        return;
    if (m_kind.type != Kind::Type::WorkingSet) {
        completion(std::nullopt);
        return;
    }
    m_tasks.add([client = m_client, completion](CancelToken cancel) { fetchAnchor(client, completion, cancel); });
}

QList<fp::ItemPtr> DriveEnumerator::visible(const QList<DriveItem>& rows)
{
    QList<fp::ItemPtr> items;
    for (const DriveItem& row : rows)
        if (!hidden(row))
            items.append(std::make_shared<const DriveFileProviderItem>(row));
    return items;
}

// With a live row A, a deleted row B and a junk-named row C, `updated` holds A and `deleted` holds
// the ids of B and C. Junk counts as deleted because a row may have been visible under an earlier
// name.
DriveEnumerator::Split DriveEnumerator::split(const QList<DriveItem>& rows)
{
    Split split;
    for (const DriveItem& row : rows) {
        if (hidden(row))
            split.deleted.append(row.id);
        else
            split.updated.append(std::make_shared<const DriveFileProviderItem>(row));
    }
    return split;
}

fp::Error DriveEnumerator::enumerationError(const DriveError& error, const std::optional<QString>& item)
{
    // mapError() has no kind for this code, so it survives only in the message, as in
    // "drive_sync_changes: invalid_cursor". Reporting it as an expired anchor tells the host that
    // its position can no longer be used.
    if (error.is(DriveError::Kind::Server) && error.message().contains(QLatin1String("invalid_cursor")))
        return fp::Error::fileProvider(fp::ErrorCode::syncAnchorExpired);
    return SyncRules::fileProviderError(error, item);
}

} // namespace nuvaro::drive
