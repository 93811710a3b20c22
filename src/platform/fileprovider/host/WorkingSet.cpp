/*
 * Pulls the service's changes for one domain into the replica store through asynchronous
 * enumerator answers. signal() starts run(), which goes to followChanges() when the store has an
 * anchor and to enumerateAll() when it has none; a listing passes through listPage() and
 * finishListing() and then joins followChanges(). Item changes reach the store through apply(),
 * which also updates m_deferred and the kernel's caches. While the object lives, a run ends in
 * endRun(), which resets the shared run state and starts the run that was asked for meanwhile.
 */
#include "platform/fileprovider/host/WorkingSet.h"

#include "platform/fileprovider/ItemIdentifiers.h"
#include "platform/fileprovider/host/DriveFileSystem.h"
#include "platform/fileprovider/host/DriveHost.h"
#include "platform/fileprovider/host/LocalChanges.h"
#include "platform/fileprovider/host/PageObserver.h"

#include <QLoggingCategory>

namespace nuvaro::platform::fp::host {

Q_LOGGING_CATEGORY(lcWorkingSet, "nuvaro.drive.changes.remote")

namespace {

// One page of the change feed, handed back whole.
class FeedObserver : public ChangeObserver {
public:
    using Finished = std::function<void(std::vector<ItemPtr>, QStringList, std::optional<SyncAnchor>, bool,
                                        std::optional<Error>)>;
    explicit FeedObserver(Finished finished) : m_finished(std::move(finished)) {}

    // Items and deletions may come in several batches; they gather here until the page is
    // finished.
    void didUpdateItems(const QList<ItemPtr>& items) override { m_updated.insert(m_updated.end(), items.begin(), items.end()); }
    void didDeleteItems(const QStringList& identifiers) override { m_deleted << identifiers; }
    void finishEnumeratingChanges(const SyncAnchor& anchor, bool moreComing) override
    {
        // Taking the callback out first makes the page end once: a second finish, with an anchor
        // or an error, finds null and does nothing.
        if (Finished finished = std::exchange(m_finished, nullptr))
            finished(std::move(m_updated), std::move(m_deleted), anchor, moreComing, std::nullopt);
    }
    void finishEnumeratingWithError(const Error& error) override
    {
        if (Finished finished = std::exchange(m_finished, nullptr))
            finished({}, {}, std::nullopt, false, error);
    }

private:
    Finished m_finished;
    std::vector<ItemPtr> m_updated;
    QStringList m_deleted;
};

} // namespace

WorkingSet::WorkingSet(DriveFileSystem& fileSystem) : m_fs(fileSystem), m_domain(fileSystem.domain())
{
    // The host's signals name their domain, so those meant for another one are passed over.
    connect(&m_fs.host(), &DriveHost::enumerationRequested, this, [this](const QString& domain, const QString&) {
        if (domain == m_domain)
            signal();
    });
    connect(&m_fs.host(), &DriveHost::workResumed, this, [this](const QString& domain) {
        if (domain == m_domain)
            signal();
    });
    // New versions that waited for a close when the last process ended: the
    // anchor is past their page, so nothing else brings them.
    apply({}, [&] { return m_fs.host().store().applyDeferred(m_domain); });
}

WorkingSet::~WorkingSet()
{
    *m_alive = false;
    if (m_enumerator)
        m_enumerator->invalidate();
}

void WorkingSet::signal()
{
    // m_running stays true across the enumerator's callbacks until endRun(), so a signal between
    // two pages lands here too.
    if (m_running) {
        m_again = true;
        return;
    }
    run();
}

// A domain without a record counts as paused, so a run does not start on it.
bool WorkingSet::paused() const
{
    const std::optional<DomainRecord> record = m_fs.host().store().domain(m_domain);
    return !record || record->pause.disconnected || record->pause.notAuthenticated;
}

void WorkingSet::run()
{
    // Set before the first check, because the early exits below also leave through endRun(), which
    // clears it.
    m_running = true;
    if (paused() || !m_fs.extension())
        return endRun(false);
    // The enumerator is made once and kept for later runs. A successful result may still hold a
    // null pointer, hence both tests.
    if (!m_enumerator) {
        auto made = m_fs.extension()->enumerator(QString::fromLatin1(ItemIdentifiers::workingSet));
        if (!made.ok() || !made.value()) {
            qCWarning(lcWorkingSet) << "the extension has no working set";
            return endRun(false);
        }
        m_enumerator = made.value();
    }
    // Read afresh for each run, since applied pages hand the store a new anchor.
    const std::optional<DomainRecord> record = m_fs.host().store().domain(m_domain);
    if (record && record->anchor)
        followChanges(*record->anchor);
    else
        enumerateAll();
}

void WorkingSet::enumerateAll()
{
    // This can follow an expired anchor within the same run, so ids of an earlier listing are
    // cleared. Until the new anchor arrives, sawOnService() adds nothing.
    m_listing = false;
    m_listed.clear();
    // The anchor first: what changes while the listing runs follows from it.
    std::weak_ptr<bool> alive = m_alive;
    m_enumerator->currentSyncAnchor([this, alive](const std::optional<SyncAnchor>& anchor) {
        // The weak pointer expires with m_alive when the object is destroyed; a later answer must
        // return before it touches any member.
        if (alive.expired())
            return;
        if (!anchor) {
            qCInfo(lcWorkingSet) << "no anchor to follow changes from";
            return endRun(false);
        }
        // Requests made from now on are answered after the anchor.
        ++m_generation;
        // From here sawOnService() may add ids next to those the pages report.
        m_listing = true;
        listPage(Page::initialSortedByName(), *anchor);
    });
}

// Lists one page; its callback asks for the next one with the same anchor, which goes to the store
// only in finishListing(). A listing that fails halfway therefore does not record the anchor as
// reached.
void WorkingSet::listPage(const Page& page, const SyncAnchor& anchor)
{
    std::weak_ptr<bool> alive = m_alive;
    auto observer = std::make_shared<PageObserver>(
        [this, alive, page, anchor](std::vector<ItemPtr> items, std::optional<Page> next, std::optional<Error> error) {
            if (alive.expired())
                return;
            if (error) {
                qCInfo(lcWorkingSet) << "listing the working set failed:" << error->domain << error->code;
                return endRun(false);
            }
            // Without an identifier an item can be neither looked up nor compared with the store.
            std::erase_if(items, [](const ItemPtr& item) { return !item || item->identifier.isEmpty(); });
            QStringList touched;
            for (const ItemPtr& item : items) {
                m_listed.insert(item->identifier);
                touched << item->identifier;
            }
            if (!apply(touched, [&] { return m_fs.host().store().applyListedItems(m_domain, items); }))
                return endRun(false);
            // A page that points at itself would list forever.
            if (next && *next != page && !next->isInitial())
                return listPage(*next, anchor);
            // Reached when there is no next page, or when the next one repeats this page or is the
            // initial one.
            finishListing(anchor);
        });
    m_enumerator->enumerateItems(observer, page);
}

void WorkingSet::finishListing(const SyncAnchor& anchor)
{
    ReplicaStore& store = m_fs.host().store();
    // What the listing no longer holds went away on the service; items with
    // local changes stay (the store spares them), and so do items in use.
    QStringList vanished;
    // A snapshot from before the removal: the loop further down reads the old childrenEnumerated
    // flags from it and has to skip the vanished ids itself.
    std::vector<ReplicaItem> items = store.items(m_domain);
    for (const ReplicaItem& item : items) {
        const QString& id = item.item.identifier;
        // With A, B and C in the store and A and C listed, B vanishes, provided it is clean, not
        // excluded, not open and not busy.
        if (m_listed.contains(id) || !item.isClean() || item.excluded || m_fs.isOpen(id) || m_fs.changes().isBusy(id))
            continue;
        vanished << id;
    }
    m_listing = false;
    m_listed.clear();
    // Needed even when nothing vanished, since this call hands the listing's anchor to the store.
    if (!apply(vanished, [&] { return store.applyChangePage(m_domain, {}, vanished, anchor); }))
        return endRun(false);
    // The working set holds every item: each folder's children are known.
    store.setChildrenEnumerated(m_domain, QString::fromLatin1(ItemIdentifiers::rootContainer), true);
    for (const ReplicaItem& item : items) {
        if (item.item.isFolder() && !item.childrenEnumerated && !vanished.contains(item.item.identifier))
            store.setChildrenEnumerated(m_domain, item.item.identifier, true);
    }
    followChanges(anchor);
}

void WorkingSet::followChanges(const SyncAnchor& anchor)
{
    std::weak_ptr<bool> alive = m_alive;
    auto observer = std::make_shared<FeedObserver>([this, alive, anchor](std::vector<ItemPtr> updated, QStringList deleted,
                                                                         std::optional<SyncAnchor> next, bool more,
                                                                         std::optional<Error> error) {
        if (alive.expired())
            return;
        if (error) {
            // The run is not over: m_running stays true while the listing replaces the feed, and
            // the listing comes back to followChanges() with a fresh anchor.
            if (error->isFileProvider(ErrorCode::syncAnchorExpired)) {
                qCInfo(lcWorkingSet) << "the anchor expired: listing the working set again";
                return enumerateAll();
            }
            qCInfo(lcWorkingSet) << "following changes failed:" << error->domain << error->code;
            return endRun(false);
        }
        std::erase_if(updated, [](const ItemPtr& item) { return !item || item->identifier.isEmpty(); });
        QStringList touched = deleted;
        for (const ItemPtr& item : updated)
            touched << item->identifier;
        // Dereferencing next is sound here: FeedObserver leaves it empty only together with an
        // error, and that case has returned above.
        if (!apply(touched, [&] { return m_fs.host().store().applyChangePage(m_domain, updated, deleted, *next); }))
            return endRun(false);
        // An anchor that does not move would pull the same page forever.
        if (more && *next != anchor)
            return followChanges(*next);
        // The one exit that reports success; the others call endRun(false).
        endRun(true);
    });
    m_enumerator->enumerateChanges(observer, anchor);
}

// Works in three steps: note what the kernel may hold, run the change, then compare and
// invalidate. It returns false only when the change yields no result, and then m_deferred and the
// kernel's caches are left as they were.
bool WorkingSet::apply(const QStringList& touched, const std::function<std::optional<ReplicaStore::Applied>()>& change)
{
    // Where the kernel may cache an item, and the content version of the
    // bytes it may have read of it (none while they are not here).
    struct Cached {
        std::optional<DriveFileSystem::KernelName> name;
        std::optional<QByteArray> bytes;
    };
    const auto cached = [this](const QString& id) {
        const std::optional<ReplicaItem> item = m_fs.item(id);
        if (!item)
            return Cached{};
        return Cached{m_fs.kernelName(*item),
                      item->materialised ? std::optional(item->item.itemVersion.contentVersion) : std::nullopt};
    };
    std::vector<std::pair<QString, Cached>> before;
    // This has to precede change(), which may move or remove the item and with it the old name.
    // Without a kernel cache the list stays empty and the last loop does nothing.
    if (m_fs.hasKernelCache()) {
        before.reserve(size_t(touched.size()));
        for (const QString& id : touched)
            before.emplace_back(id, cached(id));
    }
    const std::optional<ReplicaStore::Applied> applied = change();
    if (!applied) {
        qCWarning(lcWorkingSet) << "cannot apply the service's changes to the replica";
        return false;
    }
    // A removed item must not wait any longer, or fileClosed() would apply it again. A newer
    // deferred version replaces the one already waiting.
    for (const QString& removed : applied->removedItems)
        m_deferred.erase(removed);
    for (const ItemPtr& item : applied->deferred)
        m_deferred[item->identifier] = item;
    m_fs.host().dropContent(m_domain, applied->droppedContent);
    // The names the kernel may hold: where each item was, and where it is.
    // Its pages go only with the bytes they were read from: a new name or
    // version of the same bytes keeps them.
    for (const auto& [id, was] : before) {
        // A file renamed from a to b with version v1 before and after has both names invalidated
        // with Bytes::Kept. If v2 replaces v1 under the same name, that name is invalidated once
        // with Bytes::Changed.
        const Cached now = cached(id);
        const DriveFileSystem::Bytes bytes =
            was.bytes && now.bytes == was.bytes ? DriveFileSystem::Bytes::Kept : DriveFileSystem::Bytes::Changed;
        if (was.name)
            m_fs.invalidate(*was.name, bytes);
        // An unchanged name was handled just above; only a new parent or a new name needs a second
        // call.
        if (now.name && (!was.name || now.name->parentInode != was.name->parentInode || now.name->name != was.name->name))
            m_fs.invalidate(*now.name, bytes);
    }
    return true;
}

void WorkingSet::applyServiceItem(const ItemPtr& item)
{
    if (!item || item->identifier.isEmpty())
        return;
    apply({item->identifier}, [&] { return m_fs.host().store().applyListedItems(m_domain, {item}); });
}

void WorkingSet::sawOnService(const QString& identifier, quint64 generation)
{
    // A request made at generation 3 and answered during listing 4 may show a state older than
    // that listing's anchor, so it is ignored; one made at 4 counts.
    if (m_listing && generation == m_generation)
        m_listed.insert(identifier);
}

void WorkingSet::fileClosed(const QString& identifier)
{
    const auto found = m_deferred.find(identifier);
    if (found == m_deferred.end())
        return;
    // Copied and erased before applying: apply() may defer the same item again, and erasing
    // afterwards would lose that new entry.
    const ItemPtr item = found->second;
    m_deferred.erase(found);
    apply({identifier}, [&] { return m_fs.host().store().applyListedItems(m_domain, {item}); });
}

void WorkingSet::endRun(bool ok)
{
    m_running = false;
    m_listing = false;
    m_listed.clear();
    // The flag is cleared before run(), so a signal during the new run is noted again. The result
    // of the run that just ended is not reported then; idle() waits for the last one.
    if (m_again) {
        m_again = false;
        run();
        return;
    }
    Q_EMIT idle(ok);
}

} // namespace nuvaro::platform::fp::host
