#pragma once

#include "platform/fileprovider/ReplicatedExtension.h"
#include "platform/fileprovider/host/Replica.h"

#include <QHash>
#include <QMutex>
#include <QSet>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace nuvaro::platform::fp::host {

class SqliteDatabase;

// The host's record of every domain it serves and of each domain's items: an
// SQLite database in the host's data folder. Only the record: content bytes
// live in ReplicaFiles, and callers remove a blob only after the record that
// stops pointing at it is committed (a crash in between leaves a spare file,
// never an item without its bytes).
//
// Every write is one transaction: it happens completely or not at all, also
// when the process is killed halfway, and once it returned a killed process
// keeps it. Writes reach the disk itself in batches (a power loss may take
// back the last of them, never half of one); makeDurable() puts them there
// at once. Thread-safe: calls are serialised.
// Failures of the database itself (a full disk) come back as false or none.
class ReplicaStore {
public:
    // Opens or creates the database at `path` (its folder must exist). Open
    // counts are reset: no file is open when the host starts.
    static std::unique_ptr<ReplicaStore> open(const QString& path, QString* error = nullptr);
    ~ReplicaStore();

    ReplicaStore(const ReplicaStore&) = delete;
    ReplicaStore& operator=(const ReplicaStore&) = delete;

    // -- Domains ---------------------------------------------------------

    // Adds `domain` with its root container (inode 1). Adding a domain that
    // exists changes nothing and succeeds.
    bool addDomain(const Domain& domain, const QString& mountPath);
    std::vector<DomainRecord> domains() const;
    std::optional<DomainRecord> domain(const QString& identifier) const;
    bool setPause(const QString& identifier, const DomainPause& pause);
    // Binds the domain to `userId` when it serves nobody yet. True when it is
    // (now or already) bound to exactly `userId`.
    bool bindOrMatchUser(const QString& identifier, const QString& userId);
    // Marks the domain as being removed (so an interrupted removal resumes).
    bool markRemoving(const QString& identifier);
    // Forgets the domain and all its items.
    bool deleteDomain(const QString& identifier);

    // -- Anchor and remote changes --------------------------------------

    // Sets the anchor alone: the one taken before the first full listing.
    bool setAnchor(const QString& domain, const SyncAnchor& anchor);

    // What applying remote items did, for the caller to finish outside the
    // database: these items' blobs are no longer part of the replica.
    struct Applied {
        QStringList droppedContent;
        QStringList removedItems;
        // New contents of files open here, not applied: their readers and
        // writers keep the bytes they have. Applied again after the last
        // close (and then only to a clean item).
        std::vector<ItemPtr> deferred;
    };

    // Applies one page of changes and moves the anchor to `anchor`, in one
    // transaction: a crash leaves either the page and its anchor, or
    // neither. Remote items never overwrite local changes: an item with local
    // changes (or excluded) keeps its local record, and its pending request
    // meets the difference. A new content version of a clean item drops its
    // bytes (it is dataless again), unless the file is open (deferred). A deletion removes clean items only, with
    // their clean descendants; a folder keeps living while it holds an item
    // with local changes.
    std::optional<Applied> applyChangePage(const QString& domain, const std::vector<ItemPtr>& updates,
                                           const QStringList& deletions, const SyncAnchor& anchor);

    // New contents of files open here are recorded with their page (a
    // restart never loses them) and handed back in Applied::deferred.
    // Applies the ones recorded for `domain` (at a start, after the last
    // close) with the rules above; one of an item gone since is dropped.
    std::optional<Applied> applyDeferred(const QString& domain);

    // Applies listed items (a folder's or the working set's enumeration page)
    // with the rules above, without touching the anchor.
    std::optional<Applied> applyListedItems(const QString& domain, const std::vector<ItemPtr>& items);

    // Removes `identifier` and its clean descendants if it is clean (the
    // service said it does not exist). False when nothing was removed.
    std::optional<Applied> removeIfClean(const QString& domain, const QString& identifier);
    // Removes `identifier` and everything below it, local changes included
    // (the service deleted it, and the caller has saved the bytes it never
    // saw).
    std::optional<Applied> removeSubtree(const QString& domain, const QString& identifier);

    // -- Items -----------------------------------------------------------

    std::optional<ReplicaItem> item(const QString& domain, const QString& identifier) const;
    std::optional<ReplicaItem> itemByInode(const QString& domain, quint64 inode) const;
    std::vector<ReplicaItem> children(const QString& domain, const QString& parentIdentifier) const;
    // The children of a folder with one local name, the oldest (by inode)
    // first; found through an index, for lookups in large folders.
    std::vector<ReplicaItem> childrenNamed(const QString& domain, const QString& parentIdentifier,
                                           const QString& localName) const;
    // Every item of the domain but its root, parents before their children.
    std::vector<ReplicaItem> items(const QString& domain) const;
    // Items with local changes (excluded ones too), oldest first.
    std::vector<ReplicaItem> itemsWithChanges(const QString& domain) const;
    // Items with local changes the service has not seen.
    int pendingCount(const QString& domain) const;

    bool setChildrenEnumerated(const QString& domain, const QString& folderIdentifier, bool enumerated);

    // A new item made locally under `parentIdentifier` (pending create,
    // versions "before first sync"). A file is recorded as holding its
    // bytes, which the caller makes (empty) right after: a host killed in
    // between finds none, and makes them at its next start. None when the
    // parent is unknown.
    std::optional<ReplicaItem> createLocalItem(const QString& domain, const QString& parentIdentifier,
                                               const QString& name, const QString& contentType);

    // Moves or renames the item here (a local change: the caller adds its
    // flags). False when the item is unknown or `name` is not one path
    // component.
    bool setPlacement(const QString& domain, const QString& identifier, const QString& parentIdentifier,
                      const QString& name);
    // Records the size of a file whose bytes changed here.
    bool setLocalSize(const QString& domain, const QString& identifier, qint64 size, const QDateTime& modified);

    // Adds local changes. The item's version at the moment it first becomes
    // dirty is kept as its base version until it is clean again. A local
    // change lifts the item's exclusion and a failure that waited for the
    // user (a name collision, cannot-synchronize): it is sent again.
    bool addFlags(const QString& domain, const QString& identifier, SyncFlags flags);

    // The service accepted the item's changes: its record becomes `accepted`
    // (the id may change from a local one to the service's), its flags
    // `remaining`, and with no flags left the base version and failure go.
    // `rebased`: the remaining flags are changes made here on top of the
    // accepted version, which becomes their base; else the base stays. A
    // clean record already under the accepted id (a listing saw the new item
    // before its create returned) gives way to this one; one with local
    // changes, excluded or open makes it fail.
    bool markSynced(const QString& domain, const QString& identifier, const Item& accepted, SyncFlags remaining,
                    bool rebased = false);

    // Records the bytes a create of the item hands over, before they go
    // (kept until its answer is recorded by markSynced()).
    bool recordSentCreate(const QString& domain, const QString& identifier, const SentBytes& sent);
    // Every record of what the item's create handed over so far.
    QList<SentBytes> sentCreates(const QString& domain, const QString& identifier) const;

    bool setMaterialised(const QString& domain, const QString& identifier, bool materialised);
    // Puts every write so far on the disk (a file of the mount synced).
    bool makeDurable();
    // Write transactions committed so far (SqliteDatabase::commits()).
    quint64 commits() const;
    // Adds `delta` to the open count (never below 0), which this store keeps
    // in memory alone (no file is open in a new process: a count written
    // to the database would cost two writes per open); with `materialise`,
    // the item holds its bytes from now on, which is written. False only
    // when that write fails.
    bool adjustOpenCount(const QString& domain, const QString& identifier, int delta, bool materialise = false);
    // The item's open handles in this process.
    int openCount(const QString& domain, const QString& identifier) const;
    // The open handles of `from` become `to`'s (a safe save's new file
    // takes the place of the one it replaces).
    void moveOpenCount(const QString& domain, const QString& from, const QString& to);

    // Why an item's bytes may not be dropped now, or none when they may.
    enum class EvictionRefusal { NoSuchItem, Folder, Open, Dirty, Pending, NeverUploaded };
    // Drops the item's bytes from the record (dataless) unless a refusal
    // applies, checked and done in one step so that an open cannot slip in
    // between. `wasMaterialised` tells whether a blob is to be removed.
    std::optional<EvictionRefusal> evict(const QString& domain, const QString& identifier, bool* wasMaterialised);

    // -- Failures ----------------------------------------------------------

    // Records a request's failure on the item: `failure` (none clears it),
    // one more attempt when `countAttempt`, and when to retry (none: when its
    // error is resolved).
    bool recordFailure(const QString& domain, const QString& identifier, const std::optional<ItemFailure>& failure,
                       bool countAttempt, const std::optional<QDateTime>& retryAt);
    bool setExcluded(const QString& domain, const QString& identifier, bool excluded);
    bool clearFlags(const QString& domain, const QString& identifier, SyncFlags flags);
    // Items whose last failure has `errorDomain`/`code` become due at `now`,
    // their blocking failures cleared. Returns their identifiers.
    QStringList resolveFailures(const QString& domain, const QString& errorDomain, qint64 code, const QDateTime& now);

    // Runs `hook` inside applyChangePage, after the page's items and before
    // the anchor, with the transaction open. Crash tests stop the process
    // there; the product never sets it.
    static void setBetweenPageAndAnchorHook(std::function<void()> hook);

private:
    explicit ReplicaStore(std::unique_ptr<SqliteDatabase> db);

    bool applyRemote(const QString& domain, const std::vector<ItemPtr>& items, Applied& applied);
    // Removes the item and its descendants in one transaction; `onlyClean`:
    // items with local changes stay, with the folders that hold them.
    std::optional<Applied> removeTree(const QString& domain, const QString& identifier, bool onlyClean);
    bool removeCleanSubtree(const QString& domain, const QString& identifier, Applied& applied, bool* removed,
                            QSet<QString>& visited, bool onlyClean = true);
    std::optional<quint64> allocateInode(const QString& domain);
    std::optional<ReplicaItem> itemLocked(const QString& domain, const QString& identifier) const;
    // Items as read, with the open counts of this process.
    ReplicaItem withOpenCount(const QString& domain, ReplicaItem item) const;
    void moveOpenCountLocked(const QString& domain, const QString& from, const QString& to);
    std::vector<ReplicaItem> withOpenCounts(const QString& domain, std::vector<ReplicaItem> items) const;

    mutable QMutex m_lock;
    std::unique_ptr<SqliteDatabase> m_db;
    // Open handles per item (domain, identifier).
    using OpenKey = std::pair<QString, QString>;
    QHash<OpenKey, int> m_openCounts;
};

} // namespace nuvaro::platform::fp::host
