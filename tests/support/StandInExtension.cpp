/*
 * Plays a file provider extension over a drive held in memory. `m_items` maps identifiers to items
 * and bytes, and `m_feed` lists the identifiers in the order they changed; a position in that
 * feed, as decimal text, is the sync anchor. Listings, change queries, fetches and edits are
 * recorded in `requests` when asked, then answered on a later turn of the event loop or, when the
 * matching hold flag is set, by the matching release method. Most answers look at the drive when
 * they run, so changes made in between count.
 */
#include "support/StandInExtension.h"

#include "platform/fileprovider/ItemIdentifiers.h"

#include <QFile>
#include <QTimer>
#include <QUuid>

#include <set>

namespace fp = nuvaro::platform::fp;

namespace nuvaro::test {

namespace {

// Called while a request is being recorded, so the later answer works from this copy and not from
// the caller's file. No path, an unreadable file and an empty file all give empty bytes.
QByteArray readAll(const std::optional<QString>& path)
{
    if (!path)
        return {};
    QFile file(*path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A folder's listing, in pages of `pageSize` items by name.
class StandInEnumerator : public fp::Enumerator {
public:
    StandInEnumerator(StandInExtension* drive, QString folder, std::shared_ptr<bool> alive)
        : m_drive(drive), m_folder(std::move(folder)), m_alive(std::move(alive))
    {
    }
    void invalidate() override {}
    // The working set lists the items of the whole drive, another container only its direct
    // children. The list is built afresh for each page, so an item added or removed between two
    // pages shifts those after it.
    void enumerateItems(std::shared_ptr<fp::EnumerationObserver> observer, fp::Page page) override
    {
        m_drive->requests.push_back({QStringLiteral("list"), m_folder, {}, {}, {}, {}, {}, {}, {}});
        std::weak_ptr<bool> alive = m_alive;
        const bool workingSet = m_folder == QLatin1String(fp::ItemIdentifiers::workingSet);
        const auto take = [drive = m_drive, folder = m_folder, page, workingSet] {
            QList<fp::ItemPtr> items;
            for (const auto& [id, entry] : drive->entries()) {
                // An item stored as its own parent, as a root can be, is not listed inside itself.
                if ((workingSet || entry.item->parentIdentifier == folder) && id != folder)
                    items << entry.item;
            }
            // The page token is the index of the next item as decimal text. With five items and a
            // page size of 2, the pages start at 0, "2" and "4"; the last one holds a single item
            // and gives no further token.
            const int start = page.isInitial() ? 0 : page.bytes.toInt();
            const QList<fp::ItemPtr> slice = items.mid(start, drive->pageSize);
            const int next = start + int(slice.size());
            return std::pair(slice, next < items.size() ? std::optional<fp::Page>(fp::Page{QByteArray::number(next)})
                                                        : std::nullopt);
        };
        const auto answer = [observer, alive](const std::pair<QList<fp::ItemPtr>, std::optional<fp::Page>>& taken) {
            if (alive.expired())
                return;
            observer->didEnumerateItems(taken.first);
            observer->finishEnumerating(taken.second);
        };
        // A held listing is taken now, so on release it shows the drive as it was when asked,
        // whatever changed since. Others are taken when the timer fires. Only working set listings
        // can be held.
        if (workingSet && m_drive->holdListings)
            m_drive->holdListing([answer, taken = take()] { answer(taken); });
        else
            QTimer::singleShot(0, [answer, take] { answer(take()); });
    }
    void enumerateChanges(std::shared_ptr<fp::ChangeObserver> observer, fp::SyncAnchor anchor) override
    {
        m_drive->requests.push_back({QStringLiteral("changes"), m_folder, {}, anchor.bytes, {}, {}, {}, {}, {}});
        // Changes are told through the working set alone: another container gets its own anchor
        // back at once, with nothing changed and no more to come.
        if (m_folder != QLatin1String(fp::ItemIdentifiers::workingSet)) {
            observer->finishEnumeratingChanges(anchor, false);
            return;
        }
        auto answer = [drive = m_drive, observer, anchor] {
            bool number = false;
            const int from = anchor.bytes.toInt(&number);
            const auto page = number ? drive->changesFrom(from) : std::nullopt;
            // An anchor that is no number, or a position changesFrom() refuses, is answered as
            // expired.
            if (!page)
                return observer->finishEnumeratingWithError(fp::Error::fileProvider(fp::ErrorCode::syncAnchorExpired));
            if (!page->updated.isEmpty())
                observer->didUpdateItems(page->updated);
            if (!page->deleted.isEmpty())
                observer->didDeleteItems(page->deleted);
            // The new anchor is the position just after this page, so the next query goes on from
            // there without a gap.
            observer->finishEnumeratingChanges(fp::SyncAnchor{QByteArray::number(page->next)}, page->more);
        };
        if (m_drive->holdChangePages)
            m_drive->holdChangePage(std::move(answer));
        else
            m_drive->later(std::move(answer));
    }
    void currentSyncAnchor(AnchorCompletion completion) override
    {
        m_drive->requests.push_back({QStringLiteral("anchor"), m_folder, {}, {}, {}, {}, {}, {}, {}});
        // The position is read when the answer runs, not when the anchor was asked for.
        m_drive->later([drive = m_drive, completion] { completion(fp::SyncAnchor{QByteArray::number(drive->feedPosition())}); });
    }

private:
    StandInExtension* m_drive;
    QString m_folder;
    std::shared_ptr<bool> m_alive;
};

} // namespace

StandInExtension::StandInExtension(QString temporaryFolder) : m_temporary(std::move(temporaryFolder)) {}

StandInExtension::~StandInExtension() { *m_alive = false; }

fp::Capabilities StandInExtension::allCapabilities()
{
    return fp::Capability::Reading | fp::Capability::Writing | fp::Capability::Reparenting | fp::Capability::Renaming
        | fp::Capability::Trashing | fp::Capability::Deleting;
}

// Adds an item, or replaces the one stored under `id`, and notes it in the feed. The versions
// start at "v1" even when replacing. Only files get a size, and only folders a content type here.
fp::ItemPtr StandInExtension::put(const QString& id, const QString& parent, const QString& name, const QByteArray& bytes,
                                  bool folder, fp::Capabilities capabilities)
{
    auto item = std::make_shared<fp::Item>();
    item->identifier = id;
    item->parentIdentifier = parent;
    item->filename = name;
    if (folder)
        item->contentType = QString::fromLatin1(fp::ContentType::folder);
    else
        item->documentSize = bytes.size();
    item->capabilities = capabilities;
    // A fixed date gives the same items on every run. Edits keep it too, since bump() copies the
    // item.
    item->contentModificationDate = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    item->itemVersion = {"v1", "v1"};
    m_items[id] = Entry{item, bytes};
    m_feed.push_back(id);
    return item;
}

// Removes the item with everything below it. One pass is not enough when a grandchild is visited
// before its parent: the first pass then finds the child, the second the grandchild, and a third
// finds nothing and ends the loop.
void StandInExtension::remove(const QString& id)
{
    std::set<QString> gone{id};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [other, entry] : m_items) {
            if (!gone.contains(other) && gone.contains(entry.item->parentIdentifier))
                grew = gone.insert(other).second || grew;
        }
    }
    for (const QString& each : gone) {
        // An identifier the drive does not hold adds nothing to the feed, so no deletion is
        // reported for it.
        if (m_items.erase(each))
            m_feed.push_back(each);
    }
}

// `id` must exist, as at() throws otherwise. The cast lets the fresh copy from bump() be
// completed; items handed out earlier are other objects and keep their old size and version.
fp::ItemPtr StandInExtension::edit(const QString& id, const QByteArray& bytes)
{
    Entry& entry = m_items.at(id);
    auto next = std::const_pointer_cast<fp::Item>(bump(entry, true));
    next->documentSize = bytes.size();
    entry.bytes = bytes;
    return next;
}

// Moves the metadata version only, since the bytes stay. As in edit(), `id` must exist.
fp::ItemPtr StandInExtension::rename(const QString& id, const QString& name)
{
    auto next = std::const_pointer_cast<fp::Item>(bump(m_items.at(id), false));
    next->filename = name;
    return next;
}

// Null when `from` lies before the expired limit or past the end of the feed. `from` equal to the
// feed's size is valid and gives an empty page. With a page size of 2 and the feed a, b, a,
// position 0 gives a and b, next 2 and more to come; position 2 gives a again, next 3 and no more.
std::optional<StandInExtension::ChangePage> StandInExtension::changesFrom(int from) const
{
    if (from < m_expiredBefore || from > int(m_feed.size()))
        return std::nullopt;
    ChangePage page;
    page.next = qMin(int(m_feed.size()), from + changePageSize);
    page.more = page.next < int(m_feed.size());
    std::set<QString> seen;
    for (int i = from; i < page.next; ++i) {
        const QString& id = m_feed[size_t(i)];
        // An identifier that changed several times within the page is reported once.
        if (!seen.insert(id).second)
            continue;
        // The feed says only that something changed; the report gives the state now. An item
        // edited and later removed is therefore a deletion, even on the page of its edit.
        if (const fp::ItemPtr item = itemOf(id))
            page.updated << item;
        else
            page.deleted << id;
    }
    return page;
}

// Runs the held answers at once, in the order asked. They are moved out first, since an answer may
// lead to a new request that is held in turn: it joins the emptied list and waits for the next
// release, and the loop is not disturbed.
void StandInExtension::releaseChangePages()
{
    auto held = std::move(m_heldChangePages);
    for (auto& work : held)
        work();
}

void StandInExtension::releaseListings()
{
    auto held = std::move(m_heldListings);
    for (auto& work : held)
        work();
}

fp::ItemPtr StandInExtension::itemOf(const QString& id) const
{
    const auto it = m_items.find(id);
    return it == m_items.end() ? nullptr : it->second.item;
}

QByteArray StandInExtension::bytesOf(const QString& id) const
{
    const auto it = m_items.find(id);
    return it == m_items.end() ? QByteArray() : it->second.bytes;
}

// Sorted, so that a test can compare the names without depending on the order of the identifiers.
QStringList StandInExtension::namesIn(const QString& parent) const
{
    QStringList names;
    for (const auto& [id, entry] : m_items) {
        if (entry.item->parentIdentifier == parent && id != parent)
            names << entry.item->filename;
    }
    names.sort();
    return names;
}

// put() does not keep names unique within a folder: of several items with the same name, the first
// in the map's order is found. Empty when there is none.
QString StandInExtension::idNamed(const QString& parent, const QString& name) const
{
    for (const auto& [id, entry] : m_items) {
        if (entry.item->parentIdentifier == parent && entry.item->filename == name)
            return id;
    }
    return {};
}

// Records are written before the answer, so refused and still held requests count too.
int StandInExtension::count(const QString& kind) const
{
    return int(std::count_if(requests.begin(), requests.end(), [&](const Request& r) { return r.kind == kind; }));
}

// Puts the work off to the event loop, so that a completion never runs inside the call that asked
// for it.
void StandInExtension::later(std::function<void()> work)
{
    std::weak_ptr<bool> alive = m_alive;
    QTimer::singleShot(0, [alive, work = std::move(work)] {
        if (!alive.expired())
            work();
    });
}

// Replaces the entry's item by a copy with higher versions instead of changing it in place, so
// pointers given out before still show the old state. From "v1"/"v1" (content/metadata) an edit
// gives "v2"/"v2", and a rename after it "v2"/"v3". Callers then fill in the changed fields on the
// returned copy; the feed holds only the identifier, so it can be noted before that.
fp::ItemPtr StandInExtension::bump(Entry& entry, bool contents)
{
    auto next = std::make_shared<fp::Item>(*entry.item);
    const auto grown = [](const QByteArray& version) { return "v" + QByteArray::number(version.mid(1).toInt() + 1); };
    // As the service's: the content version tells the bytes, and only their
    // change moves it.
    if (contents)
        next->itemVersion.contentVersion = grown(next->itemVersion.contentVersion);
    next->itemVersion.metadataVersion = grown(next->itemVersion.metadataVersion);
    entry.item = next;
    m_feed.push_back(next->identifier);
    return next;
}

void StandInExtension::releaseFetches()
{
    auto held = std::move(m_heldFetches);
    for (auto& work : held)
        work();
}

void StandInExtension::releaseChanges()
{
    auto held = std::move(m_heldChanges);
    for (auto& work : held)
        work();
}

// Looks the item up when answering. These lookups are not recorded in `requests`.
std::shared_ptr<fp::Progress> StandInExtension::item(const QString& identifier, ItemCompletion completion)
{
    later([this, identifier, completion] {
        const fp::ItemPtr found = itemOf(identifier);
        completion(found, found ? std::nullopt : std::optional<fp::Error>(fp::Error::nonExistentItem(identifier)));
    });
    return fp::Progress::create(1);
}

// The root and the working set can be listed without an entry in the map; another identifier must
// be on the drive now. Whether it is a folder is not checked.
platform::Result<std::shared_ptr<fp::Enumerator>, fp::Error> StandInExtension::enumerator(const QString& identifier)
{
    if (identifier != QLatin1String(fp::ItemIdentifiers::rootContainer)
        && identifier != QLatin1String(fp::ItemIdentifiers::workingSet) && !m_items.contains(identifier))
        return fp::Error::nonExistentItem(identifier);
    return std::shared_ptr<fp::Enumerator>(std::make_shared<StandInEnumerator>(this, identifier, m_alive));
}

std::shared_ptr<fp::Progress> StandInExtension::fetchContents(const QString& identifier, const std::optional<fp::ItemVersion>&,
                                                              FetchCompletion completion)
{
    requests.push_back({QStringLiteral("fetch"), identifier, {}, {}, {}, {}, {}, {}, {}});
    auto progress = fp::Progress::create(1);
    lastFetchProgress = progress;
    // With `fetchAnswersAsAsked` the entry is copied now, so an edit made before the answer does
    // not show in it. The copy stays whole because bump() replaces items and leaves the old ones
    // alone.
    std::optional<Entry> asked;
    if (fetchAnswersAsAsked) {
        if (const auto it = m_items.find(identifier); it != m_items.end())
            asked = it->second;
    }
    auto answer = [this, identifier, completion, progress, asked] {
        // The order decides which answer wins: a cancelled fetch first, then the error the test
        // set, then a missing item. An item removed since the request is missing even when its
        // entry was copied.
        if (progress->isCancelled())
            return completion(std::nullopt, nullptr, fp::Error::cancelled());
        if (fetchError)
            return completion(std::nullopt, nullptr, *fetchError);
        const auto it = m_items.find(identifier);
        if (it == m_items.end())
            return completion(std::nullopt, nullptr, fp::Error::nonExistentItem(identifier));
        const Entry& entry = asked ? *asked : it->second;
        // A path set by the test is answered as it is, with the item beside it, and no file is
        // written.
        if (fetchedPath)
            return completion(*fetchedPath, entry.item, std::nullopt);
        // Each fetch gets a file name of its own, so two fetches of one item do not overwrite each
        // other.
        const QString path = m_temporary + QStringLiteral("/fetch-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return completion(std::nullopt, nullptr, fp::Error::fileProvider(fp::ErrorCode::cannotSynchronize));
        file.write(entry.bytes);
        file.close();
        completion(path, entry.item, std::nullopt);
    };
    // The flag is read when the request is made: clearing it later does not run what is already
    // held, only releaseFetches() does.
    if (holdFetches)
        m_heldFetches.push_back(std::move(answer));
    else
        later(std::move(answer));
    return progress;
}

std::shared_ptr<fp::Progress> StandInExtension::createItem(const fp::Item& itemTemplate, fp::ChangedFields fields,
                                                           const std::optional<QString>& contentsPath,
                                                           fp::CreateOptions options,
                                                           const QList<fp::SentBytes>& sentBefore,
                                                           ChangeCompletion completion)
{
    requests.push_back({QStringLiteral("create"), itemTemplate.identifier, fields, {}, readAll(contentsPath),
                        itemTemplate.filename, itemTemplate.parentIdentifier, options, sentBefore});
    const QByteArray bytes = requests.back().contents;
    // The test's hook sees the recorded request now, contents included, and its verdict is kept
    // for the answer. A held creation thus keeps the refusal decided when it was asked.
    const std::optional<fp::Error> refused = refuseChange ? refuseChange(requests.back()) : std::nullopt;
    auto answer = [this, itemTemplate, bytes, refused, completion] {
        if (refused)
            return completion(nullptr, {}, false, *refused);
        // Checked when answering, so a parent removed while the creation was held is an error.
        if (itemTemplate.parentIdentifier != QLatin1String(fp::ItemIdentifiers::rootContainer)
            && !m_items.contains(itemTemplate.parentIdentifier))
            return completion(nullptr, {}, false, fp::Error::nonExistentItem(itemTemplate.parentIdentifier));
        // The drive gives its own identifier, "srv-" and a running number, in place of the
        // template's; the caller learns it from the returned item.
        const QString id = QStringLiteral("srv-%1").arg(m_nextId++);
        completion(put(id, itemTemplate.parentIdentifier, itemTemplate.filename, bytes, itemTemplate.isFolder()), {}, false,
                   std::nullopt);
    };
    if (holdChanges)
        m_heldChanges.push_back(std::move(answer));
    else
        later(std::move(answer));
    return fp::Progress::create(1);
}

std::shared_ptr<fp::Progress> StandInExtension::modifyItem(const fp::Item& item, const fp::ItemVersion& baseVersion,
                                                           fp::ChangedFields changedFields,
                                                           const std::optional<QString>& contentsPath,
                                                           ChangeCompletion completion)
{
    // The base version is recorded for the test but not compared: a change based on an old version
    // is still stored.
    requests.push_back({QStringLiteral("modify"), item.identifier, changedFields, baseVersion.contentVersion,
                        readAll(contentsPath), item.filename, item.parentIdentifier, {}, {}});
    const QByteArray bytes = requests.back().contents;
    const std::optional<fp::Error> refused = refuseChange ? refuseChange(requests.back()) : std::nullopt;
    auto answer = [this, item, changedFields, bytes, refused, completion] {
        if (refused)
            return completion(nullptr, {}, false, *refused);
        const auto it = m_items.find(item.identifier);
        // Gone from the drive: a rename alone answers no item and no error.
        if (it == m_items.end() && !(changedFields & fp::ItemField::Contents))
            return completion(nullptr, {}, false, std::nullopt);
        // New contents for a missing item are an error, unlike a change without contents.
        if (it == m_items.end())
            return completion(nullptr, {}, false, fp::Error::nonExistentItem(item.identifier));
        // `answerPending` serves one modification and is cleared here; a refused one or one for a
        // missing item leaves it set. If name and contents change and it holds the contents, the
        // name is stored, the old bytes and content version stay, and the contents are answered as
        // still pending.
        const fp::ChangedFields pending = std::exchange(answerPending, {}) & changedFields;
        const fp::ChangedFields stored = changedFields & ~pending;
        fp::ItemPtr next = bump(it->second, bool(stored & fp::ItemField::Contents));
        // The same object as `next` and the map's item, so the fields set below show in both the
        // answer and the drive.
        auto changed = std::const_pointer_cast<fp::Item>(next);
        if (stored & fp::ItemField::Filename)
            changed->filename = item.filename;
        if (stored & fp::ItemField::ParentItemIdentifier)
            changed->parentIdentifier = item.parentIdentifier;
        if (stored & fp::ItemField::Contents) {
            it->second.bytes = bytes;
            changed->documentSize = bytes.size();
        }
        completion(next, pending, false, std::nullopt);
    };
    if (holdChanges)
        m_heldChanges.push_back(std::move(answer));
    else
        later(std::move(answer));
    return fp::Progress::create(1);
}

std::shared_ptr<fp::Progress> StandInExtension::deleteItem(const QString& identifier, const fp::ItemVersion& baseVersion,
                                                           fp::DeleteOptions, DeleteCompletion completion)
{
    requests.push_back({QStringLiteral("delete"), identifier, {}, baseVersion.contentVersion, {}, {}, {}, {}, {}});
    auto answer = [this, identifier, base = baseVersion.contentVersion, completion] {
        if (!m_items.contains(identifier))
            return completion(fp::Error::nonExistentItem(identifier), nullptr);
        // A file edited elsewhere since the version the deletion was based
        // on stays, and comes back as the drive now holds it.
        const fp::ItemPtr current = itemOf(identifier);
        // Only content versions are compared, so a rename elsewhere does not stop a deletion. With
        // base "v1" and a file now at "v2" it is refused and the current item handed back. Folders
        // are not compared and go with whatever they hold.
        if (!current->isFolder() && current->itemVersion.contentVersion != base)
            return completion(fp::Error::rejectedDeletion(identifier), current);
        remove(identifier); // everything below goes with it
        completion(std::nullopt, nullptr);
    };
    // Deletions share the hold flag and the list with creations and modifications, so
    // releaseChanges() runs them all in the order asked.
    if (holdChanges)
        m_heldChanges.push_back(std::move(answer));
    else
        later(std::move(answer));
    return fp::Progress::create(1);
}

} // namespace nuvaro::test
