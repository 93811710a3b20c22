/*
 * Keeps the domains and items of the replica in SQLite, and the count of open handles in memory.
 * The service's versions come in through applyRemote, which leaves items with local changes alone;
 * createLocalItem and addFlags record local changes, and markSynced takes in the service's answer
 * to them. The public methods take m_lock, while helpers such as itemLocked, applyRemote and
 * allocateInode expect it to be held. Steps that belong together share one SqliteTransaction, and
 * a failure returns before its commit().
 */
#include "platform/fileprovider/host/ReplicaStore.h"

#include "platform/Files.h"
#include "platform/fileprovider/ItemIdentifiers.h"
#include "platform/fileprovider/host/ReplicaRows.h"
#include "platform/fileprovider/host/Sqlite.h"

#include <QUuid>

#include <deque>
#include <map>

namespace nuvaro::platform::fp::host {
namespace {

// Must stay below the schema's first next_inode, 2. items() recognises the root by this number.
constexpr qint64 kRootInode = 1;

// One hook for the whole process, shared by every store in it. An empty function means none.
std::function<void()>& betweenPageAndAnchorHook()
{
    static std::function<void()> hook;
    return hook;
}

} // namespace

using namespace rows;

void ReplicaStore::setBetweenPageAndAnchorHook(std::function<void()> hook) { betweenPageAndAnchorHook() = std::move(hook); }

// -- Domains --------------------------------------------------------------

bool ReplicaStore::addDomain(const Domain& domain, const QString& mountPath)
{
    // Adding a known domain succeeds and changes nothing: its display name and mount path stay as
    // they were first stored.
    QMutexLocker lock(&m_lock);
    SqliteTransaction transaction(*m_db);
    const bool inserted = m_db->prepare("INSERT INTO domains (identifier, display_name, mount_path) VALUES (?1, ?2, ?3) "
                                        "ON CONFLICT (identifier) DO NOTHING")
                              .bind(1, domain.identifier)
                              .bind(2, domain.displayName)
                              .bind(3, mountPath)
                              .run();
    if (!inserted)
        return false;
    // The conflict clause skipped the insert, so the domain has its root already and there is
    // nothing to commit.
    if (m_db->changes() == 0)
        return true;
    const QString root = QString::fromLatin1(ItemIdentifiers::rootContainer);
    const Capabilities rootCapabilities = Capability::Reading | Capability::Writing;
    // ?2 stands for both identifier and parent: the root is its own parent. Queries for children
    // therefore leave out rows whose identifier equals their parent, or the root would list
    // itself. It counts as materialised, as there is nothing to fetch for it.
    const bool rootAdded = m_db->prepare("INSERT INTO items (domain, identifier, inode, parent, server_name, local_name, "
                                         "content_type, capabilities, content_version, metadata_version, materialised) "
                                         "VALUES (?1, ?2, ?3, ?2, ?4, ?4, ?5, ?6, ?7, ?7, 1)")
                               .bind(1, domain.identifier)
                               .bind(2, root)
                               .bind(3, kRootInode)
                               .bind(4, domain.displayName)
                               .bind(5, QString::fromLatin1(ContentType::folder))
                               .bind(6, qint64(rootCapabilities.toInt()))
                               .bind(7, QByteArray())
                               .run();
    return rootAdded && transaction.commit();
}

std::vector<DomainRecord> ReplicaStore::domains() const
{
    // Domains whose removal has begun are listed too, which lets the caller go on with it after a
    // start.
    QMutexLocker lock(&m_lock);
    std::vector<DomainRecord> result;
    SqliteStatement row = m_db->prepare("SELECT " NUVARO_DOMAIN_COLUMNS " FROM domains ORDER BY identifier");
    while (row.next())
        result.push_back(readDomain(row));
    return result;
}

std::optional<DomainRecord> ReplicaStore::domain(const QString& identifier) const
{
    QMutexLocker lock(&m_lock);
    SqliteStatement row = m_db->prepare("SELECT " NUVARO_DOMAIN_COLUMNS " FROM domains WHERE identifier = ?1");
    row.bind(1, identifier);
    if (!row.next())
        return std::nullopt;
    return readDomain(row);
}

bool ReplicaStore::setPause(const QString& identifier, const DomainPause& pause)
{
    // Writes all five columns, so the caller passes the whole pause: a field left at its default
    // lifts that reason. SQLite counts matched rows even if their values stay the same, so setting
    // the same pause twice is true, and an unknown domain is false.
    QMutexLocker lock(&m_lock);
    const bool ok = m_db->prepare("UPDATE domains SET disconnected = ?2, disconnect_reason = ?3, disconnect_temporary = ?4, "
                                  "not_authenticated = ?5, uploads_paused = ?6 WHERE identifier = ?1")
                        .bind(1, identifier)
                        .bind(2, qint64(pause.disconnected))
                        .bind(3, pause.disconnectReason)
                        .bind(4, qint64(pause.disconnectTemporary))
                        .bind(5, qint64(pause.notAuthenticated))
                        .bind(6, qint64(pause.uploadsPaused))
                        .run();
    return ok && m_db->changes() == 1;
}

bool ReplicaStore::bindOrMatchUser(const QString& identifier, const QString& userId)
{
    QMutexLocker lock(&m_lock);
    if (userId.isEmpty())
        return false;
    // One statement: binds only while unbound, so two callers cannot both bind.
    if (!m_db->prepare("UPDATE domains SET bound_user = ?2 WHERE identifier = ?1 AND bound_user IS NULL")
             .bind(1, identifier)
             .bind(2, userId)
             .run())
        return false;
    // The update succeeds even when it matched no row, so the stored value decides. An unbound
    // domain asked with "a" becomes "a" and matches; asked with "b" afterwards, nothing is
    // updated, "a" is read back and the answer is false. An unknown domain has no row and is false
    // too.
    SqliteStatement row = m_db->prepare("SELECT bound_user FROM domains WHERE identifier = ?1");
    row.bind(1, identifier);
    return row.next() && row.optionalText(0) == userId;
}

bool ReplicaStore::markRemoving(const QString& identifier)
{
    QMutexLocker lock(&m_lock);
    return m_db->prepare("UPDATE domains SET removing = 1 WHERE identifier = ?1").bind(1, identifier).run()
        && m_db->changes() == 1;
}

bool ReplicaStore::deleteDomain(const QString& identifier)
{
    // Rows in deferred_items and sent_creates are left to the schema's ON DELETE CASCADE, which
    // SQLite applies only with foreign keys enabled on the connection. An unknown domain succeeds,
    // so a removal may be repeated.
    QMutexLocker lock(&m_lock);
    SqliteTransaction transaction(*m_db);
    return m_db->prepare("DELETE FROM items WHERE domain = ?1").bind(1, identifier).run()
        && m_db->prepare("DELETE FROM domains WHERE identifier = ?1").bind(1, identifier).run() && transaction.commit();
}

// -- Anchor and remote changes ---------------------------------------------

bool ReplicaStore::setAnchor(const QString& domain, const SyncAnchor& anchor)
{
    // Stores an anchor by itself. The anchor of a page of changes goes through applyChangePage
    // instead, together with the page.
    QMutexLocker lock(&m_lock);
    return m_db->prepare("UPDATE domains SET anchor = ?2 WHERE identifier = ?1").bind(1, domain).bind(2, anchor.bytes).run()
        && m_db->changes() == 1;
}

std::optional<ReplicaStore::Applied> ReplicaStore::applyChangePage(const QString& domain,
                                                                   const std::vector<ItemPtr>& updates,
                                                                   const QStringList& deletions,
                                                                   const SyncAnchor& anchor)
{
    // The page and its anchor are stored together or not at all. An anchor without its page would
    // skip those changes for good. Updates go before deletions: when a page moves a file from
    // folder A to B and deletes A, the file is already under B when A's children are looked up,
    // and it survives.
    QMutexLocker lock(&m_lock);
    SqliteTransaction transaction(*m_db);
    // Without a transaction each statement would commit by itself and a failure halfway would
    // leave part of the page.
    if (!transaction.began())
        return std::nullopt;
    Applied applied;
    if (!applyRemote(domain, updates, applied))
        return std::nullopt;
    // An item that stays because of local changes is no error, so `removed` is not looked at. A
    // list may name a folder and its child: the child is gone by its turn, and a missing item
    // counts as done.
    for (const QString& identifier : deletions) {
        bool removed = false;
        QSet<QString> visited;
        if (!removeCleanSubtree(domain, identifier, applied, &removed, visited))
            return std::nullopt;
    }
    // Runs with m_lock held and the transaction open, so the hook must not call back into this
    // store.
    if (const auto& hook = betweenPageAndAnchorHook())
        hook();
    // No row changed means that the domain is not in the replica; the page is given up then.
    if (!m_db->prepare("UPDATE domains SET anchor = ?2 WHERE identifier = ?1").bind(1, domain).bind(2, anchor.bytes).run()
        || m_db->changes() != 1)
        return std::nullopt;
    // The caller learns what was dropped after the commit, so it does not delete a blob that the
    // database still counts on.
    if (!transaction.commit())
        return std::nullopt;
    return applied;
}

std::optional<ReplicaStore::Applied> ReplicaStore::applyListedItems(const QString& domain, const std::vector<ItemPtr>& items)
{
    // As for a page of changes, but without deletions or an anchor: an item missing from `items`
    // is left alone.
    QMutexLocker lock(&m_lock);
    SqliteTransaction transaction(*m_db);
    Applied applied;
    if (!transaction.began() || !applyRemote(domain, items, applied) || !transaction.commit())
        return std::nullopt;
    return applied;
}

std::optional<ReplicaStore::Applied> ReplicaStore::applyDeferred(const QString& domain)
{
    // Reads the waiting versions into memory, empties the table for the domain and applies them
    // again, all in one transaction, so that a failure keeps them waiting.
    QMutexLocker lock(&m_lock);
    SqliteTransaction transaction(*m_db);
    if (!transaction.began())
        return std::nullopt;
    std::vector<ItemPtr> items;
    {
        // The join leaves out versions whose item is gone. local_name is not read, as
        // bindProperties derives it again from the item. The block ends the statement before the
        // table it reads is changed.
        SqliteStatement row = m_db->prepare(
            "SELECT d.identifier, d.parent, d.server_name, d.content_type, d.size, d.created_ms, d.modified_ms, "
            "d.capabilities, d.content_version, d.metadata_version FROM deferred_items d JOIN items i "
            "ON i.domain = d.domain AND i.identifier = d.identifier WHERE d.domain = ?1");
        row.bind(1, domain);
        while (row.next()) {
            auto item = std::make_shared<Item>();
            item->identifier = row.text(0);
            item->parentIdentifier = row.text(1);
            item->filename = row.text(2);
            item->contentType = row.text(3);
            item->documentSize = row.optionalInteger(4);
            item->creationDate = fromMs(row.optionalInteger(5));
            item->contentModificationDate = fromMs(row.optionalInteger(6));
            item->capabilities = Capabilities::fromInt(int(row.integer(7)));
            item->itemVersion = {row.bytes(8), row.bytes(9)};
            items.push_back(std::move(item));
        }
    }
    // Versions of items gone since go with them; the rest apply as a page
    // would (one still open waits again).
    Applied applied;
    // The delete has to come first: applyRemote puts versions of files that are still open back
    // into this table, and a later delete would lose them.
    if (!m_db->prepare("DELETE FROM deferred_items WHERE domain = ?1").bind(1, domain).run()
        || !applyRemote(domain, items, applied) || !transaction.commit())
        return std::nullopt;
    return applied;
}

// Success does not mean that the item is gone: one with local changes, an exclusion or a
// descendant that stays is kept. removedItems tells which ones went.
std::optional<ReplicaStore::Applied> ReplicaStore::removeIfClean(const QString& domain, const QString& identifier)
{
    return removeTree(domain, identifier, true);
}

// Takes items with local changes and excluded ones too, so whatever is worth keeping has to be
// saved before.
std::optional<ReplicaStore::Applied> ReplicaStore::removeSubtree(const QString& domain, const QString& identifier)
{
    return removeTree(domain, identifier, false);
}

std::optional<ReplicaStore::Applied> ReplicaStore::removeTree(const QString& domain, const QString& identifier,
                                                              bool onlyClean)
{
    // A fresh `visited` set for each call; the recursion shares it to end on parents that form a
    // loop.
    QMutexLocker lock(&m_lock);
    SqliteTransaction transaction(*m_db);
    Applied applied;
    bool removed = false;
    QSet<QString> visited;
    if (!transaction.began() || !removeCleanSubtree(domain, identifier, applied, &removed, visited, onlyClean)
        || !transaction.commit())
        return std::nullopt;
    return applied;
}

// Needs m_lock and an open transaction. False means that the database failed, and `applied` may be
// half filled then, so callers discard it. Items that are skipped or deferred are no failure.
bool ReplicaStore::applyRemote(const QString& domain, const std::vector<ItemPtr>& items, Applied& applied)
{
    for (const ItemPtr& remote : items) {
        // A null, unnamed or special item is passed over without failing the rest of the page.
        if (!remote || remote->identifier.isEmpty() || ItemIdentifiers::isSpecial(remote->identifier))
            continue;
        const std::optional<ReplicaItem> local = itemLocked(domain, remote->identifier);
        // A new item starts with the schema's defaults: no flags, not materialised and children
        // not enumerated.
        if (!local) {
            const std::optional<quint64> inode = allocateInode(domain);
            if (!inode)
                return false;
            SqliteStatement insert =
                m_db->prepare("INSERT INTO items (domain, identifier, inode, parent, server_name, local_name, content_type, "
                              "size, created_ms, modified_ms, capabilities, content_version, metadata_version) "
                              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
            // These fill ?1 to ?3; bindProperties goes on with ?4 to ?13.
            insert.bind(1, domain).bind(2, remote->identifier).bind(3, qint64(*inode));
            const bool inserted = bindProperties(insert, 4, *remote).run();
            if (!inserted)
                return false;
            continue;
        }
        // Local changes win here; the pending request meets the service's
        // version and the extension settles the difference.
        if (!local->isClean() || local->excluded)
            continue;
        const bool newContent = local->item.itemVersion.contentVersion != remote->itemVersion.contentVersion;
        // Bytes of an older content version no longer belong to the item, so they are given up. A
        // change of the metadata alone keeps them, and a folder has none.
        const bool dropContent = newContent && local->materialised && !local->item.isFolder();
        // The whole version waits, its new name and folder included. For a file with one open
        // handle, going from content version v1 to v2 is deferred, while a rename that stays at v1
        // is applied at once and keeps the bytes.
        if (newContent && !local->item.isFolder() && local->openCount > 0) {
            // Its blob is open: dropping it now would send a later write
            // through the open handle into a removed file. (Open and not
            // materialised: fetched bytes not yet recorded, which the new
            // version would leave behind while they are read.)
            SqliteStatement defer =
                m_db->prepare("INSERT OR REPLACE INTO deferred_items (domain, identifier, parent, server_name, local_name, "
                              "content_type, size, created_ms, modified_ms, capabilities, content_version, "
                              "metadata_version) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
            defer.bind(1, domain).bind(2, remote->identifier);
            if (!bindProperties(defer, 3, *remote).run())
                return false;
            applied.deferred.push_back(remote);
            continue;
        }
        // This version replaces one that was still waiting. Left in the table, the older one would
        // be applied over it later.
        if (!m_db->prepare("DELETE FROM deferred_items WHERE domain = ?1 AND identifier = ?2")
                 .bind(1, domain)
                 .bind(2, remote->identifier)
                 .run())
            return false;
        SqliteStatement update =
            m_db->prepare("UPDATE items SET parent = ?3, server_name = ?4, local_name = ?5, content_type = ?6, size = ?7, "
                          "created_ms = ?8, modified_ms = ?9, capabilities = ?10, content_version = ?11, "
                          "metadata_version = ?12, materialised = ?13 WHERE domain = ?1 AND identifier = ?2");
        // ?13 is bound apart, because bindProperties covers ?3 to ?12. The inode is not in the
        // statement, so it stays the same through renames and moves.
        update.bind(1, domain).bind(2, remote->identifier).bind(13, qint64(local->materialised && !dropContent));
        const bool updated = bindProperties(update, 3, *remote).run();
        if (!updated)
            return false;
        // Just names the item: removing the blob itself is up to the caller.
        if (dropContent)
            applied.droppedContent << remote->identifier;
    }
    return true;
}

// Works from the leaves up: children are tried first, and the item goes after them. The return
// value is false for a database failure alone; whether the item went is told by `removed`. Needs
// m_lock and an open transaction, as applyRemote does.
bool ReplicaStore::removeCleanSubtree(const QString& domain, const QString& identifier, Applied& applied, bool* removed,
                                      QSet<QString>& visited, bool onlyClean)
{
    *removed = false;
    // The service's parents may form a loop: each item is visited once.
    if (ItemIdentifiers::isSpecial(identifier) || visited.contains(identifier))
        return true;
    visited.insert(identifier);
    const std::optional<ReplicaItem> item = itemLocked(domain, identifier);
    if (!item)
        return true;
    bool keptChild = false;
    // The ids are collected before the recursion, so the query has ended when rows of the same
    // table are deleted.
    QStringList childIds;
    {
        SqliteStatement row = m_db->prepare("SELECT identifier FROM items WHERE domain = ?1 AND parent = ?2");
        row.bind(1, domain).bind(2, identifier);
        while (row.next())
            childIds << row.text(0);
        if (row.failed())
            return false;
    }
    for (const QString& child : childIds) {
        bool childRemoved = false;
        if (!removeCleanSubtree(domain, child, applied, &childRemoved, visited, onlyClean))
            return false;
        // An item that is its own parent appears among its children; it must not count as a child
        // that keeps it.
        keptChild = keptChild || (!childRemoved && child != identifier);
    }
    // In a folder with one clean and one changed file, the clean file is deleted, the changed one
    // stays, and the folder stays to hold it. Without onlyClean, nothing is held back.
    if (onlyClean && (keptChild || !item->isClean() || item->excluded))
        return true;
    if (!m_db->prepare("DELETE FROM items WHERE domain = ?1 AND identifier = ?2").bind(1, domain).bind(2, identifier).run())
        return false;
    // Children are appended before their folder, as they were deleted first.
    applied.removedItems << identifier;
    if (item->materialised && !item->item.isFolder())
        applied.droppedContent << identifier;
    *removed = true;
    return true;
}

// The counter moves and is read in one statement. With next_inode at 2, the row becomes 3 and 3 -
// 1 = 2 is returned. Numbers of deleted items are not given out again, since the counter just
// grows. None when the domain is unknown.
std::optional<quint64> ReplicaStore::allocateInode(const QString& domain)
{
    SqliteStatement row = m_db->prepare("UPDATE domains SET next_inode = next_inode + 1 WHERE identifier = ?1 "
                                        "RETURNING next_inode - 1");
    row.bind(1, domain);
    if (!row.next())
        return std::nullopt;
    const qint64 inode = row.integer(0);
    // Steps the statement to its end, so that it does not stay active when the transaction
    // commits.
    while (row.next()) {
    }
    return quint64(inode);
}

// -- Items -------------------------------------------------------------------

std::optional<ReplicaItem> ReplicaStore::itemLocked(const QString& domain, const QString& identifier) const
{
    // For callers that already hold m_lock; item() is the same with the lock taken.
    SqliteStatement row = m_db->prepare("SELECT " NUVARO_ITEM_COLUMNS " FROM items WHERE domain = ?1 AND identifier = ?2");
    row.bind(1, domain).bind(2, identifier);
    if (!row.next())
        return std::nullopt;
    return withOpenCount(domain, readItem(row));
}

std::optional<ReplicaItem> ReplicaStore::item(const QString& domain, const QString& identifier) const
{
    QMutexLocker lock(&m_lock);
    return itemLocked(domain, identifier);
}

std::optional<ReplicaItem> ReplicaStore::itemByInode(const QString& domain, quint64 inode) const
{
    QMutexLocker lock(&m_lock);
    // UNIQUE (domain, inode) in the schema allows one match at most.
    SqliteStatement row = m_db->prepare("SELECT " NUVARO_ITEM_COLUMNS " FROM items WHERE domain = ?1 AND inode = ?2");
    row.bind(1, domain).bind(2, qint64(inode));
    if (!row.next())
        return std::nullopt;
    return withOpenCount(domain, readItem(row));
}

std::vector<ReplicaItem> ReplicaStore::children(const QString& domain, const QString& parentIdentifier) const
{
    QMutexLocker lock(&m_lock);
    SqliteStatement row = m_db->prepare("SELECT " NUVARO_ITEM_COLUMNS " FROM items WHERE domain = ?1 AND parent = ?2 "
                                        "AND identifier != parent ORDER BY local_name");
    row.bind(1, domain).bind(2, parentIdentifier);
    return withOpenCounts(domain, readItems(row));
}

std::vector<ReplicaItem> ReplicaStore::childrenNamed(const QString& domain, const QString& parentIdentifier,
                                                    const QString& localName) const
{
    QMutexLocker lock(&m_lock);
    // Names are not unique within a folder, so there may be several. Inode order is the order in
    // which the replica first saw them, which keeps the first one first from call to call.
    SqliteStatement row = m_db->prepare("SELECT " NUVARO_ITEM_COLUMNS " FROM items WHERE domain = ?1 AND parent = ?2 "
                                        "AND local_name = ?3 AND identifier != parent ORDER BY inode");
    row.bind(1, domain).bind(2, parentIdentifier).bind(3, localName);
    return withOpenCounts(domain, readItems(row));
}

std::vector<ReplicaItem> ReplicaStore::items(const QString& domain) const
{
    QMutexLocker lock(&m_lock);
    // Breadth first from the root, so parents come before their children.
    // Items whose parent is not in the replica (a change listed a child
    // before its folder) follow at the end.
    std::vector<ReplicaItem> all;
    {
        SqliteStatement row = m_db->prepare("SELECT " NUVARO_ITEM_COLUMNS " FROM items WHERE domain = ?1 ORDER BY inode");
        row.bind(1, domain);
        all = withOpenCounts(domain, readItems(row));
    }
    // Holds indices into `all`. A multimap keeps equal keys in the order they were added, so
    // siblings stay in inode order.
    std::multimap<QString, std::size_t> byParent;
    for (std::size_t i = 0; i < all.size(); ++i) {
        // The root is its own parent and is left out here and below, so the result does not
        // contain it.
        if (all[i].inode != quint64(kRootInode))
            byParent.emplace(all[i].item.parentIdentifier, i);
    }
    std::vector<ReplicaItem> ordered;
    std::vector<bool> taken(all.size(), false);
    std::deque<QString> queue{QString::fromLatin1(ItemIdentifiers::rootContainer)};
    // With folder A (inode 5) in the root, file f (3) in A and file x (4) under an unknown parent,
    // the queue takes up the root and finds A, then A and finds f; x is left for the loop below.
    // The result is A, f, x.
    while (!queue.empty()) {
        const auto [begin, end] = byParent.equal_range(queue.front());
        queue.pop_front();
        for (auto it = begin; it != end; ++it) {
            if (taken[it->second])
                continue;
            taken[it->second] = true;
            ordered.push_back(all[it->second]);
            queue.push_back(all[it->second].item.identifier);
        }
    }
    // Items whose parents form a loop are not reached from the root either and are added here, in
    // inode order.
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (!taken[i] && all[i].inode != quint64(kRootInode))
            ordered.push_back(all[i]);
    }
    return ordered;
}

std::vector<ReplicaItem> ReplicaStore::itemsWithChanges(const QString& domain) const
{
    QMutexLocker lock(&m_lock);
    // flags != 0 is written as in the partial index items_with_changes, which lets SQLite use it.
    // Excluded items with flags are among the result.
    SqliteStatement row = m_db->prepare("SELECT " NUVARO_ITEM_COLUMNS " FROM items WHERE domain = ?1 AND flags != 0 ORDER BY inode");
    row.bind(1, domain);
    return withOpenCounts(domain, readItems(row));
}

int ReplicaStore::pendingCount(const QString& domain) const
{
    // Excluded items do not count here, unlike in itemsWithChanges(): they wait for nothing.
    QMutexLocker lock(&m_lock);
    SqliteStatement row = m_db->prepare("SELECT COUNT(*) FROM items WHERE domain = ?1 AND flags != 0 AND excluded = 0");
    row.bind(1, domain);
    return row.next() ? int(row.integer(0)) : 0;
}

bool ReplicaStore::setChildrenEnumerated(const QString& domain, const QString& folderIdentifier, bool enumerated)
{
    QMutexLocker lock(&m_lock);
    return m_db->prepare("UPDATE items SET children_enumerated = ?3 WHERE domain = ?1 AND identifier = ?2")
               .bind(1, domain)
               .bind(2, folderIdentifier)
               .bind(3, qint64(enumerated))
               .run()
        && m_db->changes() == 1;
}

std::optional<ReplicaItem> ReplicaStore::createLocalItem(const QString& domain, const QString& parentIdentifier,
                                                         const QString& name, const QString& contentType)
{
    QMutexLocker lock(&m_lock);
    SqliteTransaction transaction(*m_db);
    // The parent has to be in the replica and the name usable as a path component, since it
    // becomes the local name unchanged.
    if (!transaction.began() || !itemLocked(domain, parentIdentifier) || !Files::isSafeComponent(name))
        return std::nullopt;
    const std::optional<quint64> inode = allocateInode(domain);
    if (!inode)
        return std::nullopt;
    // Stands in until markSynced puts the service's id in its place. With 6 + 36 = 42 letters,
    // digits and hyphens it is a valid key for ReplicaFiles, so the new file can have a blob at
    // once.
    const QString identifier = QStringLiteral("local-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const bool folder = contentType == QLatin1String(ContentType::folder);
    // Nothing is forbidden before the service has answered; markSynced then stores the
    // capabilities it gives.
    const Capabilities all = Capability::Reading | Capability::Writing | Capability::Reparenting | Capability::Renaming
        | Capability::Trashing | Capability::Deleting;
    // Used for both versions; it marks the item as never uploaded, which makes evict() refuse it.
    const QByteArray before = ItemVersion::beforeFirstSyncComponent();
    // A new file is materialised with size 0, as its bytes exist just here. A new folder has no
    // size and counts as enumerated, because the service has no children of it to list. ?5 fills
    // both names and ?9 both versions.
    const bool inserted =
        m_db->prepare("INSERT INTO items (domain, identifier, inode, parent, server_name, local_name, content_type, size, "
                      "capabilities, content_version, metadata_version, materialised, flags, children_enumerated) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?5, ?6, ?7, ?8, ?9, ?9, ?10, ?11, ?12)")
            .bind(1, domain)
            .bind(2, identifier)
            .bind(3, qint64(*inode))
            .bind(4, parentIdentifier)
            .bind(5, name)
            .bind(6, contentType)
            .bind(7, folder ? std::nullopt : std::optional<qint64>(0))
            .bind(8, qint64(all.toInt()))
            .bind(9, before)
            .bind(10, qint64(!folder))
            .bind(11, qint64(SyncFlags(SyncFlag::PendingCreate).toInt()))
            .bind(12, qint64(folder))
            .run();
    if (!inserted || !transaction.commit())
        return std::nullopt;
    // item() takes m_lock itself, so it is released first. The row is committed by then.
    lock.unlock();
    return item(domain, identifier);
}

bool ReplicaStore::setPlacement(const QString& domain, const QString& identifier, const QString& parentIdentifier,
                                const QString& name)
{
    // Stores the new place without raising a flag: addFlags has to be called as well for the
    // change to be sent. Both names take `name`, which was just found usable here.
    if (!Files::isSafeComponent(name))
        return false;
    QMutexLocker lock(&m_lock);
    return m_db->prepare("UPDATE items SET parent = ?3, server_name = ?4, local_name = ?4 "
                         "WHERE domain = ?1 AND identifier = ?2")
               .bind(1, domain)
               .bind(2, identifier)
               .bind(3, parentIdentifier)
               .bind(4, name)
               .run()
        && m_db->changes() == 1;
}

bool ReplicaStore::setLocalSize(const QString& domain, const QString& identifier, qint64 size, const QDateTime& modified)
{
    // The flags and versions stay as they are: this records what the local file looks like, not
    // that it has to be sent.
    QMutexLocker lock(&m_lock);
    return m_db->prepare("UPDATE items SET size = ?3, modified_ms = ?4 WHERE domain = ?1 AND identifier = ?2")
               .bind(1, domain)
               .bind(2, identifier)
               .bind(3, size)
               .bind(4, modified.toMSecsSinceEpoch())
               .run()
        && m_db->changes() == 1;
}

bool ReplicaStore::addFlags(const QString& domain, const QString& identifier, SyncFlags flags)
{
    // The expressions in an SQL UPDATE see the row as it was before, so flags = 0 tests the old
    // flags although they change in the same statement. A clean item at v1 given DirtyContent (1)
    // gets base v1 and flags 1. Given DirtyMetadata and NameChanged (2 + 16 = 18) next, it has
    // flags 19 and still base v1, the version that the first edit started from.
    QMutexLocker lock(&m_lock);
    // The base version is taken only when the item had no local changes.
    // The user changed the item: an exclusion or a failure that waited for
    // them no longer holds, and the change goes to the extension again.
    return m_db->prepare("UPDATE items SET "
                         "base_content_version = CASE WHEN flags = 0 THEN content_version ELSE base_content_version END, "
                         "base_metadata_version = CASE WHEN flags = 0 THEN metadata_version ELSE base_metadata_version END, "
                         "error_domain = CASE WHEN excluded OR error_blocking THEN NULL ELSE error_domain END, "
                         "error_code = CASE WHEN excluded OR error_blocking THEN NULL ELSE error_code END, "
                         "error_reason = CASE WHEN excluded OR error_blocking THEN NULL ELSE error_reason END, "
                         "excluded = 0, error_blocking = 0, "
                         "flags = flags | ?3 WHERE domain = ?1 AND identifier = ?2")
               .bind(1, domain)
               .bind(2, identifier)
               .bind(3, qint64(flags.toInt()))
               .run()
        && m_db->changes() == 1;
}

// Records the service's answer to a request. `accepted` is the item from now on, and `remaining`
// holds the flags of changes still to be sent. All ten properties are taken from `accepted`, so
// local values that still wait must be in it. With `rebased`, the remaining changes count as made
// on the accepted version. For a create, the id changes too, and whatever refers to the old one
// moves along.
bool ReplicaStore::markSynced(const QString& domain, const QString& identifier, const Item& accepted, SyncFlags remaining,
                              bool rebased)
{
    QMutexLocker lock(&m_lock);
    SqliteTransaction transaction(*m_db);
    const bool clean = !remaining;
    if (accepted.identifier != identifier) {
        // A listing that ran while the create did may have recorded the new
        // item under the service's id already: the local item takes that
        // record's place (keeping its own inode and bytes), never a second
        // copy. A record with anything of its own to keep stays.
        if (const std::optional<ReplicaItem> listed = itemLocked(domain, accepted.identifier)) {
            // False leaves the local item with its flags and old id, as nothing was written yet.
            if (!listed->isClean() || listed->excluded || listed->openCount > 0)
                return false;
            // Has to go before the update below, which would otherwise break the primary key
            // (domain, identifier).
            if (!m_db->prepare("DELETE FROM items WHERE domain = ?1 AND identifier = ?2")
                     .bind(1, domain)
                     .bind(2, accepted.identifier)
                     .run())
                return false;
            // The listed children already carry the service's id as their parent, so the local
            // item can take over the record's finished listing.
            if (listed->childrenEnumerated
                && !m_db->prepare("UPDATE items SET children_enumerated = 1 WHERE domain = ?1 AND identifier = ?2")
                        .bind(1, domain)
                        .bind(2, identifier)
                        .run())
                return false;
        }
    }
    // Three cases for the base version: nothing remains, so it is cleared; changes remain and are
    // rebased, so it becomes the accepted version; otherwise it stays. With the base at v1, v2
    // accepted and DirtyContent remaining, the next edit is sent on v2 if rebased and on v1 if
    // not. Attempts, retry time and failure are reset in each case.
    SqliteStatement update =
        m_db->prepare("UPDATE items SET identifier = ?3, parent = ?4, server_name = ?5, local_name = ?6, content_type = ?7, "
                      "size = ?8, created_ms = ?9, modified_ms = ?10, capabilities = ?11, content_version = ?12, "
                      "metadata_version = ?13, flags = ?14, attempts = 0, retry_at_ms = NULL, "
                      "base_content_version = CASE WHEN ?15 THEN NULL WHEN ?16 THEN ?12 ELSE base_content_version END, "
                      "base_metadata_version = CASE WHEN ?15 THEN NULL WHEN ?16 THEN ?13 ELSE base_metadata_version END, "
                      "error_domain = NULL, error_code = NULL, error_reason = NULL, error_blocking = 0 "
                      "WHERE domain = ?1 AND identifier = ?2");
    // Leaves the gap ?4 to ?13 for bindProperties.
    update.bind(1, domain)
        .bind(2, identifier)
        .bind(3, accepted.identifier)
        .bind(14, qint64(remaining.toInt()))
        .bind(15, qint64(clean))
        .bind(16, qint64(rebased));
    const bool updated = bindProperties(update, 4, accepted).run();
    // changes() tells of the last statement, so it is read before the next one runs.
    if (!updated || m_db->changes() != 1)
        return false;
    // The create's answer is recorded: nothing sent before it to match.
    if (!m_db->prepare("DELETE FROM sent_creates WHERE domain = ?1 AND identifier = ?2").bind(1, domain).bind(2, identifier).run())
        return false;
    // A local id that became the service's: children follow.
    if (accepted.identifier != identifier
        && !m_db->prepare("UPDATE items SET parent = ?3 WHERE domain = ?1 AND parent = ?2")
                .bind(1, domain)
                .bind(2, identifier)
                .bind(3, accepted.identifier)
                .run())
        return false;
    // The counts in memory cannot be rolled back, so they move once the new id is committed.
    if (!transaction.commit())
        return false;
    // So do the item's open handles.
    if (accepted.identifier != identifier)
        moveOpenCountLocked(domain, identifier, accepted.identifier);
    return true;
}

bool ReplicaStore::recordSentCreate(const QString& domain, const QString& identifier, const SentBytes& sent)
{
    // To be called before the bytes are sent. Sending the same bytes again adds no second row, as
    // size and md5 are part of the primary key, and is still a success.
    QMutexLocker lock(&m_lock);
    return m_db->prepare("INSERT OR IGNORE INTO sent_creates (domain, identifier, size, md5) VALUES (?1, ?2, ?3, ?4)")
        .bind(1, domain)
        .bind(2, identifier)
        .bind(3, sent.size)
        .bind(4, sent.md5)
        .run();
}

QList<SentBytes> ReplicaStore::sentCreates(const QString& domain, const QString& identifier) const
{
    QMutexLocker lock(&m_lock);
    // In the order of recording, the first attempt first.
    SqliteStatement row = m_db->prepare("SELECT size, md5 FROM sent_creates WHERE domain = ?1 AND identifier = ?2 ORDER BY rowid");
    row.bind(1, domain).bind(2, identifier);
    QList<SentBytes> sent;
    while (row.next())
        sent.append(SentBytes{row.integer(0), row.bytes(1)});
    return sent;
}

bool ReplicaStore::setMaterialised(const QString& domain, const QString& identifier, bool materialised)
{
    // Changes the record alone; the caller puts the blob in place or removes it.
    QMutexLocker lock(&m_lock);
    return m_db->prepare("UPDATE items SET materialised = ?3 WHERE domain = ?1 AND identifier = ?2")
               .bind(1, domain)
               .bind(2, identifier)
               .bind(3, qint64(materialised))
               .run()
        && m_db->changes() == 1;
}

bool ReplicaStore::adjustOpenCount(const QString& domain, const QString& identifier, int delta, bool materialise)
{
    // With `materialise`, the handle is counted and the bytes are recorded under one lock, so that
    // an eviction cannot come in between. A plain open or close writes nothing to the database.
    QMutexLocker lock(&m_lock);
    const OpenKey key{domain, identifier};
    // An item without an entry counts as 0, and the count does not go below it: -1 on 0 stays 0.
    // Entries that reach 0 are removed, which keeps the map empty while nothing is open.
    const int count = std::max(0, m_openCounts.value(key) + delta);
    if (count > 0)
        m_openCounts.insert(key, count);
    else
        m_openCounts.remove(key);
    if (!materialise)
        return true;
    return m_db->prepare("UPDATE items SET materialised = 1 WHERE domain = ?1 AND identifier = ?2")
               .bind(1, domain)
               .bind(2, identifier)
               .run()
        && m_db->changes() == 1;
}

int ReplicaStore::openCount(const QString& domain, const QString& identifier) const
{
    QMutexLocker lock(&m_lock);
    return m_openCounts.value(OpenKey{domain, identifier});
}

void ReplicaStore::moveOpenCount(const QString& domain, const QString& from, const QString& to)
{
    QMutexLocker lock(&m_lock);
    moveOpenCountLocked(domain, from, to);
}

void ReplicaStore::moveOpenCountLocked(const QString& domain, const QString& from, const QString& to)
{
    // Added to what the new id may already have: 2 handles moved to an id with 1 make 3.
    if (const int open = m_openCounts.take(OpenKey{domain, from}))
        m_openCounts[OpenKey{domain, to}] += open;
}

ReplicaItem ReplicaStore::withOpenCount(const QString& domain, ReplicaItem item) const
{
    // The count in memory is the one that holds; the open_count column is not written by the
    // methods here.
    item.openCount = m_openCounts.value(OpenKey{domain, item.item.identifier});
    return item;
}

std::vector<ReplicaItem> ReplicaStore::withOpenCounts(const QString& domain, std::vector<ReplicaItem> items) const
{
    // With nothing open, the counts read from the rows are right already: opening the database set
    // them to 0.
    if (m_openCounts.isEmpty())
        return items;
    for (ReplicaItem& item : items)
        item.openCount = m_openCounts.value(OpenKey{domain, item.item.identifier});
    return items;
}

bool ReplicaStore::makeDurable()
{
    QMutexLocker lock(&m_lock);
    return m_db->makeDurable();
}

quint64 ReplicaStore::commits() const
{
    QMutexLocker lock(&m_lock);
    return m_db->commits();
}

std::optional<ReplicaStore::EvictionRefusal> ReplicaStore::evict(const QString& domain, const QString& identifier,
                                                                 bool* wasMaterialised)
{
    // None means that the bytes may go, or were not there; `wasMaterialised` tells these apart,
    // and the caller has a blob to remove just when it is true. Each refusal protects bytes that
    // are in use or that the service may not have.
    QMutexLocker lock(&m_lock);
    *wasMaterialised = false;
    const std::optional<ReplicaItem> item = itemLocked(domain, identifier);
    if (!item)
        return EvictionRefusal::NoSuchItem;
    if (item->item.isFolder())
        return EvictionRefusal::Folder;
    if (item->openCount > 0)
        return EvictionRefusal::Open;
    // Asked before the dirty flags, so the answer for a new file is the more telling one: with
    // PendingCreate and DirtyContent (4 + 1 = 5) it is NeverUploaded, not Dirty.
    if (item->neverUploaded())
        return EvictionRefusal::NeverUploaded;
    if (item->flags & (SyncFlag::DirtyContent | SyncFlag::DirtyMetadata))
        return EvictionRefusal::Dirty;
    // What is left here is a pending delete, a lone field flag or an exclusion.
    if (item->flags || item->excluded)
        return EvictionRefusal::Pending;
    if (!item->materialised)
        return std::nullopt;
    // Marked as not materialised before the caller removes the blob. In the other order, a crash
    // in between would leave a record of bytes that are gone.
    if (!m_db->prepare("UPDATE items SET materialised = 0 WHERE domain = ?1 AND identifier = ?2")
             .bind(1, domain)
             .bind(2, identifier)
             .run())
        return EvictionRefusal::Pending;
    *wasMaterialised = true;
    return std::nullopt;
}

// -- Failures ------------------------------------------------------------------

bool ReplicaStore::recordFailure(const QString& domain, const QString& identifier, const std::optional<ItemFailure>& failure,
                                 bool countAttempt, const std::optional<QDateTime>& retryAt)
{
    // No failure clears the error columns, but not the attempts, which go back to 0 in markSynced.
    // countAttempt is added as 0 or 1, and no `retryAt` clears the time of the next try.
    QMutexLocker lock(&m_lock);
    return m_db->prepare("UPDATE items SET error_domain = ?3, error_code = ?4, error_reason = ?5, error_blocking = ?6, "
                         "attempts = attempts + ?7, retry_at_ms = ?8 WHERE domain = ?1 AND identifier = ?2")
               .bind(1, domain)
               .bind(2, identifier)
               .bind(3, failure ? std::optional<QString>(failure->errorDomain) : std::nullopt)
               .bind(4, failure ? std::optional<qint64>(failure->code) : std::nullopt)
               .bind(5, failure ? std::optional<QString>(failure->reason) : std::nullopt)
               .bind(6, qint64(failure && failure->blocking))
               .bind(7, qint64(countAttempt))
               .bind(8, toMs(retryAt))
               .run()
        && m_db->changes() == 1;
}

bool ReplicaStore::setExcluded(const QString& domain, const QString& identifier, bool excluded)
{
    // The flags stay, so the local change is not forgotten: the next addFlags lifts the exclusion
    // and the item is pending again. The retry time goes, as there is nothing to try.
    QMutexLocker lock(&m_lock);
    return m_db->prepare("UPDATE items SET excluded = ?3, retry_at_ms = NULL WHERE domain = ?1 AND identifier = ?2")
               .bind(1, domain)
               .bind(2, identifier)
               .bind(3, qint64(excluded))
               .run()
        && m_db->changes() == 1;
}

bool ReplicaStore::clearFlags(const QString& domain, const QString& identifier, SyncFlags flags)
{
    // The base version belongs to the local changes and goes with the last of them. Flags 19
    // without 18 (DirtyMetadata and NameChanged) leave 1, and the base stays; without that 1 they
    // are 0, and it is cleared.
    QMutexLocker lock(&m_lock);
    return m_db->prepare("UPDATE items SET flags = flags & ~?3, "
                         "base_content_version = CASE WHEN (flags & ~?3) = 0 THEN NULL ELSE base_content_version END, "
                         "base_metadata_version = CASE WHEN (flags & ~?3) = 0 THEN NULL ELSE base_metadata_version END "
                         "WHERE domain = ?1 AND identifier = ?2")
               .bind(1, domain)
               .bind(2, identifier)
               .bind(3, qint64(flags.toInt()))
               .run()
        && m_db->changes() == 1;
}

QStringList ReplicaStore::resolveFailures(const QString& domain, const QString& errorDomain, qint64 code, const QDateTime& now)
{
    // Makes the items that failed with this error due at `now`. A blocking failure is cleared,
    // since its wait is over; one that is retried anyway keeps its text until a request succeeds.
    // The CASE tests see error_blocking as it was before this statement sets it to 0. The attempts
    // are not reset.
    QMutexLocker lock(&m_lock);
    QStringList resolved;
    SqliteStatement row = m_db->prepare("UPDATE items SET retry_at_ms = ?4, "
                                        "error_domain = CASE WHEN error_blocking THEN NULL ELSE error_domain END, "
                                        "error_code = CASE WHEN error_blocking THEN NULL ELSE error_code END, "
                                        "error_reason = CASE WHEN error_blocking THEN NULL ELSE error_reason END, "
                                        "error_blocking = 0 "
                                        "WHERE domain = ?1 AND error_domain = ?2 AND error_code = ?3 RETURNING identifier");
    row.bind(1, domain).bind(2, errorDomain).bind(3, code).bind(4, now.toMSecsSinceEpoch());
    // RETURNING gives one row for each item changed; an empty list means that none had this error.
    while (row.next())
        resolved << row.text(0);
    return resolved;
}

} // namespace nuvaro::platform::fp::host
