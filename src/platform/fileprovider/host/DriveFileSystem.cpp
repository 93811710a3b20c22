/*
 * Answers file system requests for one drive domain from the host's store, turning inodes and
 * names into replica items. A folder the store does not mark as enumerated is first listed from
 * the service: ensureListed() queues the request in m_listings and starts the run, listPage()
 * stores each page, and finishListing() answers those waiting. Items sharing a name in a folder
 * are told apart by a tag, under one rule in shownName() and namedChildren(). The invalidate
 * functions make the kernel cache forget what changed. m_settling, read under its lock, lets a
 * fetched file count as local before the store says so.
 */
#include "platform/fileprovider/host/DriveFileSystem.h"

#include "platform/Async.h"
#include "platform/Files.h"
#include "platform/fileprovider/ItemIdentifiers.h"
#include "platform/fileprovider/host/DriveHost.h"
#include "platform/fileprovider/host/FailedThumbnails.h"
#include "platform/fileprovider/host/LocalChanges.h"
#include "platform/OffThread.h"
#include "platform/fileprovider/host/PageObserver.h"
#include "platform/fileprovider/host/WorkingSet.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace nuvaro::platform::fp::host {

Q_LOGGING_CATEGORY(lcDriveFs, "nuvaro.drive.fs")

namespace {

constexpr quint64 kRootInode = 1;

// The 8 hex digits that tell apart items sharing a name in one folder.
QByteArray aliasTag(const QString& identifier)
{
    // Made from the identifier alone, so an item keeps its tag when it is renamed or its siblings
    // change. toHex() gives lower-case digits, which is what looksLikeAlias() searches for.
    return QCryptographicHash::hash(identifier.toUtf8(), QCryptographicHash::Sha256).toHex().left(8);
}

// "stem (tag).ext", kept within one path component's 255 bytes by
// shortening the stem.
QByteArray aliasName(const QByteArray& name, const QByteArray& tag)
{
    // Only the last dot counts, and not one at the very start: "a.tar.gz" becomes "a.tar
    // (1a2b3c4d).gz", while ".profile" has no extension and becomes ".profile (1a2b3c4d)".
    const int dot = name.lastIndexOf('.');
    QByteArray stem = dot > 0 ? name.left(dot) : name;
    const QByteArray extension = dot > 0 ? name.mid(dot) : QByteArray();
    const QByteArray suffix = " (" + tag + ")" + extension;
    if (stem.size() + suffix.size() > 255) {
        // The suffix is 11 bytes plus the extension. A 255-byte name ending in ".txt" has a
        // 15-byte suffix, so its stem is cut to 240 bytes.
        stem.truncate(qMax(0, 255 - int(suffix.size())));
        // Never end inside a UTF-8 sequence.
        while (!stem.isEmpty() && (uchar(stem.back()) & 0xC0) == 0x80)
            stem.chop(1);
        // The loop above took the continuation bytes; this takes the lead byte they belonged to. A
        // stem ending in a multi-byte character loses that character whole, even when the cut fell
        // right behind it.
        if (!stem.isEmpty() && uchar(stem.back()) >= 0xC0)
            stem.chop(1);
    }
    return stem + suffix;
}

bool looksLikeAlias(const QByteArray& name)
{
    // Allows at most one extension behind the tag, since aliasName() puts the tag before the last
    // dot. A real file name may match too; childNamed() then only does more work, because it
    // compares the full names.
    static const QRegularExpression pattern(QStringLiteral(R"( \([0-9a-f]{8}\)(\.[^.]*)?$)"));
    return pattern.match(QString::fromUtf8(name)).hasMatch();
}

bool pendingDelete(const ReplicaItem& item) { return item.flags.testFlag(SyncFlag::PendingDelete); }

bool shownHere(const ReplicaItem& item)
{
    // Symbolic links stay on the service; a deleted item waits for its
    // request out of sight.
    return !pendingDelete(item) && item.item.contentType != QLatin1String(ContentType::symbolicLink);
}

// A missing or invalid date gives zero, the epoch. 1500 ms becomes 1 second and 500000000
// nanoseconds.
timespec timeOf(const std::optional<QDateTime>& date)
{
    timespec time{};
    if (date && date->isValid()) {
        const qint64 ms = date->toMSecsSinceEpoch();
        time.tv_sec = ms / 1000;
        time.tv_nsec = (ms % 1000) * 1000000;
    }
    return time;
}

} // namespace

std::optional<QString> DriveFileSystem::componentFrom(const QByteArray& name)
{
    // Bytes that are not valid UTF-8 decode to replacement characters and do not encode back to
    // the same bytes, so they are refused here. Otherwise different names could end up as the same
    // text.
    const QString text = QString::fromUtf8(name);
    if (text.toUtf8() != name || !Files::isSafeComponent(text))
        return std::nullopt;
    return text;
}

int missingAttributeError(const char* name)
{
    // In the "user." namespace the attribute is merely absent; other namespaces, such as
    // "security.", are reported as not supported.
    return std::strncmp(name, "user.", 5) == 0 ? ENODATA : ENOTSUP;
}

// Turns an error into a positive errno for the reply. Posix codes from 1 to 4095 pass unchanged,
// so EPERM stays EPERM; a posix code of 0 must not read as success and ends as EIO, as do unknown
// domains and codes.
int errnoFor(const Error& error)
{
    if (error.domain == QLatin1String(ErrorDomain::posix) && error.code > 0 && error.code < 4096)
        return int(error.code);
    if (error.isCancelled())
        return EINTR;
    if (error.domain != QLatin1String(ErrorDomain::fileProvider))
        return EIO;
    switch (error.code) {
    case ErrorCode::notAuthenticated:
        return EACCES;
    case ErrorCode::filenameCollision:
        return EEXIST;
    case ErrorCode::insufficientQuota:
        return EDQUOT;
    case ErrorCode::serverUnreachable:
        return EHOSTUNREACH;
    case ErrorCode::noSuchItem:
        return ENOENT;
    case ErrorCode::deletionRejected:
        return EPERM;
    case ErrorCode::directoryNotEmpty:
        return ENOTEMPTY;
    case ErrorCode::domainDisabled:
        return ENXIO;
    default:
        return EIO;
    }
}

// The descriptor belongs to this object and closes with it; a negative value means none is held.
DriveFileSystem::OpenFile::~OpenFile()
{
    if (fd >= 0)
        ::close(fd);
}

DriveFileSystem::DriveFileSystem(DriveHost& host, QString domain, std::shared_ptr<ReplicatedExtension> extension,
                                 Options options)
    : m_host(host), m_domain(std::move(domain)), m_extension(std::move(extension)), m_options(options),
      m_started(Clock::current().now())
{
    // One thread, so copies run one after another and never side by side.
    m_copies.setMaxThreadCount(1);
    // Downloads a killed host never finished: fetches start here, so none
    // runs yet.
    if (const std::optional<QString> temporary = m_host.files().temporaryFolder(m_domain)) {
        const QDir folder(*temporary);
        for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System))
            QFile::remove(folder.filePath(name));
    }
    // Comes before LocalChanges and WorkingSet are made, so both start with the files of new items
    // already in place.
    makeMissingNewFiles();
    m_changes = std::make_unique<LocalChanges>(*this, m_options.quietPeriod);
    m_workingSet = std::make_unique<WorkingSet>(*this);
    // With no cache folder m_thumbnails stays null, and readdir() and noteMaterialised() skip
    // their thumbnail work.
    if (!m_options.thumbnailCache.isEmpty())
        m_thumbnails = std::make_unique<FailedThumbnails>(m_options.thumbnailCache);
    connect(&m_host, &DriveHost::contentDropped, this, [this](const QString& domain, const QString& identifier) {
        if (domain != m_domain)
            return;
        {
            // Held only for the erase: invalidate() below can reach withSettling(), which takes
            // this same lock. The entry has to go first, or the dropped file would still be
            // reported as local.
            QMutexLocker lock(&m_settlingLock);
            m_settling.erase(identifier);
        }
        invalidate(identifier, Bytes::Changed);
    });
    // Fetched contents still settling are recorded before the host evicts them. A failure is only
    // logged; nothing here stops the eviction.
    connect(&m_host, &DriveHost::aboutToEvict, this, [this](const QString& domain, const QString& identifier) {
        if (domain == m_domain && !settleNow(identifier))
            qCWarning(lcDriveFs) << "cannot record fetched contents before eviction";
    });
}

// Sees to it that a file made here and never uploaded has a bytes file and is marked as local. The
// service has no copy to fetch, so such an item must not be taken for a dataless one. Folders and
// items that already have both are passed over.
void DriveFileSystem::makeMissingNewFiles()
{
    for (const ReplicaItem& replica : m_host.store().itemsWithChanges(m_domain)) {
        if (replica.item.isFolder() || !replica.neverUploaded())
            continue;
        const std::optional<QString> blob = blobPath(replica.item.identifier);
        if (replica.materialised && blob && QFile::exists(*blob))
            continue;
        // Never truncated: bytes written to it stay.
        const int fd = blob ? ::open(QFile::encodeName(*blob).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600) : -1;
        // The checks run in order: the store is told the file is local only after it was opened
        // and closed without error, so a failed open does not leave an item marked local without
        // bytes.
        if (fd < 0 || ::close(fd) != 0
            || (!replica.materialised && !m_host.store().setMaterialised(m_domain, replica.item.identifier, true)))
            qCWarning(lcDriveFs) << "cannot make the bytes of a new file";
    }
}

DriveFileSystem::~DriveFileSystem()
{
    // An observer can still be called while this destructor runs, since a QPointer is cleared only
    // in QObject's own destructor. That is why the one in listPage() tests m_workingSet before
    // using it.
    m_workingSet.reset();
    // Taken out first: a cancelled request may complete at once.
    std::map<QString, Fetch> fetches = std::move(m_fetches);
    std::map<QString, Listing> listings = std::move(m_listings);
    // A moved-from map has no promised contents, so both are emptied explicitly. A listing that
    // completes during the loops below then finds no entry in finishListing() or listPage() and
    // returns.
    m_fetches.clear();
    m_listings.clear();
    for (auto& [identifier, fetch] : fetches) {
        if (fetch.progress)
            fetch.progress->cancel();
    }
    for (auto& [identifier, listing] : listings) {
        if (listing.enumerator)
            listing.enumerator->invalidate();
    }
}

// While the pointer is null the invalidate functions do nothing.
void DriveFileSystem::setKernelCache(KernelCache* cache) { m_kernel = cache; }

std::optional<DriveFileSystem::KernelName> DriveFileSystem::kernelName(const QString& identifier) const
{
    const std::optional<ReplicaItem> found = item(identifier);
    if (!found)
        return std::nullopt;
    return kernelName(*found);
}

// Gathers what the kernel knows an item by: its inode, and the folder inode and name of its entry.
// The parent inode stays 0 when the parent is unknown or is the item itself, and invalidate() then
// leaves out the entry.
DriveFileSystem::KernelName DriveFileSystem::kernelName(const ReplicaItem& found) const
{
    KernelName name{found.inode, 0, {}};
    if (const std::optional<ReplicaItem> parent = item(found.item.parentIdentifier); parent && parent->inode != found.inode) {
        name.parentInode = parent->inode;
        name.name = shownName(found);
    }
    return name;
}

void DriveFileSystem::invalidate(const QString& identifier, Bytes bytes)
{
    if (!m_kernel)
        return;
    if (const std::optional<KernelName> name = kernelName(identifier))
        invalidate(*name, bytes);
}

void DriveFileSystem::invalidate(const KernelName& name, Bytes bytes)
{
    if (!m_kernel)
        return;
    // Changed bytes drop the inode's cached contents; otherwise only its attributes are dropped
    // and cached pages can stay.
    if (bytes == Bytes::Changed)
        m_kernel->invalidateInode(name.inode);
    else
        m_kernel->invalidateAttributes(name.inode);
    if (name.parentInode != 0 && !name.name.isEmpty())
        m_kernel->invalidateEntry(name.parentInode, name.name);
}

// `before` is the name the item had before the change. If it is unchanged, only the inode is
// dropped and the folder entry stays. If an item went from "a.txt" to "b.txt", both entries must
// go, or the old name would still resolve from the cache. An item missing on both sides needs
// nothing.
void DriveFileSystem::invalidateContents(const QString& identifier, const std::optional<KernelName>& before)
{
    if (!m_kernel)
        return;
    const std::optional<KernelName> now = kernelName(identifier);
    if (now == before) {
        if (now)
            m_kernel->invalidateInode(now->inode);
        return;
    }
    if (before)
        invalidate(*before, Bytes::Changed);
    if (now)
        invalidate(*now, Bytes::Changed);
}

std::optional<ReplicaItem> DriveFileSystem::itemByInode(quint64 inode) const
{
    // Hidden items are treated as absent, so requests for a deleted item's inode get ENOENT. The
    // root is exempt from that test.
    std::optional<ReplicaItem> found = m_host.store().itemByInode(m_domain, inode);
    if (found && inode != kRootInode && !shownHere(*found))
        return std::nullopt;
    return withSettling(std::move(found));
}

std::optional<ReplicaItem> DriveFileSystem::item(const QString& identifier) const
{
    return withSettling(m_host.store().item(m_domain, identifier));
}

// Marks the returned copy as local when its bytes have arrived but the store does not say so yet.
// The store itself is not changed. Item lookups and listings both pass through here, so they
// agree.
std::optional<ReplicaItem> DriveFileSystem::withSettling(std::optional<ReplicaItem> replica) const
{
    if (!replica || replica->materialised)
        return replica;
    // Only for the version fetched: a newer one listed meanwhile is dataless.
    QMutexLocker lock(&m_settlingLock);
    const auto it = m_settling.find(replica->item.identifier);
    if (it != m_settling.end() && it->second.contentVersion == replica->item.itemVersion.contentVersion)
        replica->materialised = true;
    return replica;
}

std::optional<QString> DriveFileSystem::blobPath(const QString& identifier) const
{
    return m_host.files().blobPath(m_domain, identifier);
}

bool DriveFileSystem::isOpen(const QString& identifier) const
{
    return m_host.store().openCount(m_domain, identifier) > 0;
}

struct stat DriveFileSystem::attributes(const ReplicaItem& replica) const
{
    struct stat st {};
    st.st_ino = replica.inode;
    st.st_uid = m_options.uid;
    st.st_gid = m_options.gid;
    st.st_blksize = 4096;
    // The write permission bits follow the service's capability: a file shows 0644 with it and
    // 0444 without, a folder 0755 or 0555.
    const bool writable = replica.item.capabilities.testFlag(Capability::Writing);
    std::optional<QDateTime> date =
        replica.item.contentModificationDate ? replica.item.contentModificationDate : replica.item.creationDate;
    // The root has no dates of the service's: 1970 would show.
    if (!date || !date->isValid())
        date = m_started;
    const timespec modified = timeOf(date);
    st.st_mtim = modified;
    st.st_ctim = modified;
    st.st_atim = modified;
    if (replica.item.isFolder()) {
        st.st_mode = S_IFDIR | (writable ? 0755 : 0555);
        st.st_nlink = 2;
        st.st_size = 4096;
        return st;
    }
    st.st_mode = S_IFREG | (writable ? 0644 : 0444);
    st.st_nlink = 1;
    // The listed size is the starting value, 0 if the service gave none. A dataless file listed
    // with 10000 bytes shows that size with 0 blocks; a local one gets both from its bytes file
    // below.
    st.st_size = replica.item.documentSize.value_or(0);
    struct stat blob {};
    const std::optional<QString> path = replica.materialised ? blobPath(replica.item.identifier) : std::nullopt;
    if (path && ::stat(QFile::encodeName(*path).constData(), &blob) == 0) {
        // The bytes here are the truth once the file is local (written here,
        // or fetched in a newer version than the listing said).
        st.st_size = blob.st_size;
        st.st_blocks = blob.st_blocks;
        // With changes not yet on the service, the listed date is older than the contents, so the
        // times come from the bytes file. A clean file keeps the service's date.
        if (!replica.isClean()) {
            st.st_mtim = blob.st_mtim;
            st.st_ctim = blob.st_ctim;
        }
    }
    // A dataless file takes no blocks here: du and file managers see that
    // it is not local.
    return st;
}

// -- Names --------------------------------------------------------------------------

QByteArray DriveFileSystem::shownName(const ReplicaItem& replica) const
{
    // The visible item with the lowest inode keeps the plain name. With inodes 12 and 40 both
    // named "a.txt", 12 stays "a.txt" and 40 shows as "a (1a2b3c4d).txt". The strict comparison
    // keeps an item from giving way to itself.
    const QByteArray name = replica.localName.toUtf8();
    for (const ReplicaItem& sibling : m_host.store().childrenNamed(m_domain, replica.item.parentIdentifier, replica.localName)) {
        if (shownHere(sibling) && sibling.inode < replica.inode)
            return aliasName(name, aliasTag(replica.item.identifier));
    }
    return name;
}

std::vector<std::pair<QByteArray, ReplicaItem>> DriveFileSystem::namedChildren(const QString& folder) const
{
    std::vector<ReplicaItem> children = m_host.store().children(m_domain, folder);
    std::map<QString, quint64> firstInode; // per local name, the inode that keeps it
    // Per local name, the kinds (folder or not) of items made here whose
    // create runs.
    std::map<QString, std::set<bool>> creating;
    // A pass of its own, because the lowest inode of each name and the running creates must be
    // known before the first name is given out. The outcome then does not depend on the order the
    // store returns.
    for (const ReplicaItem& child : children) {
        if (!shownHere(child))
            continue;
        auto [it, inserted] = firstInode.emplace(child.localName, child.inode);
        if (!inserted)
            it->second = qMin(it->second, child.inode);
        if (child.flags.testFlag(SyncFlag::PendingCreate) && m_changes->isBusy(child.item.identifier))
            creating[child.localName].insert(child.item.isFolder());
    }
    // The service's item a create made may be listed before the create
    // answers: until then it is taken for that create's item, never shown
    // beside it under another name.
    const auto awaitsCreate = [&](const ReplicaItem& child) {
        // Held back only if the item has no local changes and is of the same kind as the one being
        // created. While a new file "x" uploads, a clean file "x" is left out, but a clean folder
        // "x" is still shown.
        const auto found = creating.find(child.localName);
        return found != creating.end() && child.isClean() && found->second.contains(child.item.isFolder());
    };
    std::vector<std::pair<QByteArray, ReplicaItem>> named;
    named.reserve(children.size());
    for (ReplicaItem& child : children) {
        if (!shownHere(child) || awaitsCreate(child))
            continue;
        // Name and tag are worked out before the item is moved into the result below.
        QByteArray name = child.localName.toUtf8();
        if (firstInode[child.localName] != child.inode)
            name = aliasName(name, aliasTag(child.item.identifier));
        // Bytes fetched and still being synced are here already: a listing
        // says so as a lookup does (a file manager must not take the file
        // for one without bytes).
        named.emplace_back(std::move(name), *withSettling(std::move(child)));
    }
    return named;
}

std::optional<ReplicaItem> DriveFileSystem::childNamed(const QString& folder, const QByteArray& name) const
{
    // A name that cannot be a component cannot belong to a child, so the caller sees it as not
    // found.
    const std::optional<QString> component = componentFrom(name);
    if (!component)
        return std::nullopt;
    // The common case (a name no other item of the folder has) without
    // reading the whole folder.
    std::optional<ReplicaItem> best;
    for (ReplicaItem& child : m_host.store().childrenNamed(m_domain, folder, *component)) {
        if (shownHere(child)) {
            best = std::move(child);
            break;
        }
    }
    // An exact match wins, even if the name looks like an alias. A miss that does not look like
    // one ends here too, so probing for absent names does not read the whole folder.
    if (best || !looksLikeAlias(name))
        return withSettling(std::move(best));
    // The tag cannot be turned back into an identifier, so the shown names are built again and
    // compared byte for byte.
    for (auto& [shown, child] : namedChildren(folder)) {
        if (shown == name)
            return std::move(child);
    }
    return std::nullopt;
}

// -- Listing ------------------------------------------------------------------------


void DriveFileSystem::ensureListed(const ReplicaItem& folder, std::function<void(int)> then)
{
    // `then` gets 0 or an errno, and may run before this returns. Files pass straight through, as
    // there is nothing to list.
    if (folder.childrenEnumerated || !folder.item.isFolder()) {
        then(0);
        return;
    }
    if (!m_extension) {
        then(EIO);
        return;
    }
    const QString identifier = folder.item.identifier;
    // Requests for one folder share one run: if three lookups arrive while it is being listed, the
    // first starts the enumeration and the other two only join the waiters.
    auto [it, first] = m_listings.try_emplace(identifier);
    it->second.waiters.push_back(std::move(then));
    if (!first)
        return;
    auto enumerator = m_extension->enumerator(identifier);
    // A missing enumerator without an error is treated as EIO. finishListing() also answers the
    // request just queued, so `then` is not called here.
    if (!enumerator.ok() || !enumerator.value()) {
        finishListing(identifier, enumerator.ok() ? EIO : errnoFor(enumerator.error()));
        return;
    }
    it->second.enumerator = enumerator.value();
    listPage(identifier, Page::initialSortedByName());
}

void DriveFileSystem::listPage(const QString& folder, const Page& page)
{
    const auto it = m_listings.find(folder);
    // The entry is gone once the listing finished or the file system is being torn down; no
    // further page is asked for then.
    if (it == m_listings.end() || !it->second.enumerator)
        return;
    QPointer<DriveFileSystem> self(this);
    // Read before the page is requested, so that sawOnService() is given the generation the
    // request started in, not the one current when the answer arrives.
    const quint64 generation = m_workingSet->listingGeneration();
    auto observer = std::make_shared<PageObserver>(
        [self, folder, page, generation](std::vector<ItemPtr> items, std::optional<Page> next, std::optional<Error> error) {
            if (!self)
                return;
            if (error) {
                self->finishListing(folder, errnoFor(*error));
                return;
            }
            // Items claiming another parent are not this folder's.
            std::erase_if(items, [&](const ItemPtr& item) { return !item || item->parentIdentifier != folder; });
            const auto applied = self->m_host.store().applyListedItems(self->m_domain, items);
            if (!applied) {
                self->finishListing(folder, EIO);
                return;
            }
            // The store names the items whose local contents no longer hold after this page; the
            // host then drops their bytes.
            self->m_host.dropContent(self->m_domain, applied->droppedContent);
            if (self->m_workingSet) {
                for (const ItemPtr& item : items)
                    self->m_workingSet->sawOnService(item->identifier, generation);
            }
            // A page that points at itself would list forever.
            if (next && *next != page && !next->isInitial()) {
                self->listPage(folder, *next);
                return;
            }
            // Set only after the last page is stored. From here on requests are answered from the
            // store alone, so setting it earlier would make names from later pages come back as
            // ENOENT. After a failure it stays unset and the next request lists again.
            if (!self->m_host.store().setChildrenEnumerated(self->m_domain, folder, true)) {
                self->finishListing(folder, EIO);
                return;
            }
            self->finishListing(folder, 0);
        });
    it->second.enumerator->enumerateItems(observer, page);
}

void DriveFileSystem::finishListing(const QString& folder, int errorNumber)
{
    const auto it = m_listings.find(folder);
    if (it == m_listings.end())
        return;
    // Taken out of the map before the waiters run, because a waiter may call ensureListed() again
    // and change m_listings. A second finish for the same folder finds nothing and returns.
    Listing listing = std::move(it->second);
    m_listings.erase(it);
    if (errorNumber != 0)
        qCInfo(lcDriveFs) << "listing a folder failed, errno" << errorNumber;
    for (auto& waiter : listing.waiters)
        waiter(errorNumber);
}

void DriveFileSystem::lookup(quint64 parent, const QByteArray& name, Reply<struct stat> reply)
{
    const std::optional<ReplicaItem> folder = itemByInode(parent);
    if (!folder)
        return reply(ENOENT);
    if (!folder->item.isFolder())
        return reply(ENOTDIR);
    if (name.size() > 255)
        return reply(ENAMETOOLONG);
    // Only the identifier is kept for later: the children are read from the store when the listing
    // is done, since the folder read above may be outdated by then.
    ensureListed(*folder, [this, identifier = folder->item.identifier, name, reply](int errorNumber) {
        if (errorNumber != 0)
            return reply(errorNumber);
        const std::optional<ReplicaItem> child = childNamed(identifier, name);
        if (!child)
            return reply(ENOENT);
        reply(attributes(*child));
    });
}

std::optional<FsResult<struct stat>> DriveFileSystem::lookupListed(quint64 parent, const QByteArray& name) const
{
    const std::optional<ReplicaItem> folder = itemByInode(parent);
    if (!folder)
        return FsResult<struct stat>(ENOENT);
    if (!folder->item.isFolder())
        return FsResult<struct stat>(ENOTDIR);
    if (name.size() > 255)
        return FsResult<struct stat>(ENAMETOOLONG);
    // No value means the answer is not known without a listing, which this never starts; lookup()
    // does. It is not the same as ENOENT, which says the folder is listed and has no such name.
    if (!folder->childrenEnumerated)
        return std::nullopt;
    const std::optional<ReplicaItem> child = childNamed(folder->item.identifier, name);
    if (!child)
        return FsResult<struct stat>(ENOENT);
    return FsResult<struct stat>(attributes(*child));
}

void DriveFileSystem::getattr(quint64 inode, Reply<struct stat> reply) const
{
    const std::optional<ReplicaItem> found = itemByInode(inode);
    if (!found)
        return reply(ENOENT);
    reply(attributes(*found));
}

void DriveFileSystem::readdir(quint64 inode, Reply<std::vector<DirectoryEntry>> reply)
{
    const std::optional<ReplicaItem> folder = itemByInode(inode);
    if (!folder)
        return reply(ENOENT);
    if (!folder->item.isFolder())
        return reply(ENOTDIR);
    ensureListed(*folder, [this, identifier = folder->item.identifier, reply](int errorNumber) {
        if (errorNumber != 0)
            return reply(errorNumber);
        std::vector<DirectoryEntry> entries;
        const std::vector<std::pair<QByteArray, ReplicaItem>> children = namedChildren(identifier);
        for (const auto& [name, child] : children)
            entries.push_back({name, child.inode, child.item.isFolder(), attributes(child)});
        // The reply goes out before the thumbnail work, so whoever lists the folder does not wait
        // for it.
        reply(std::move(entries));
        // A file manager that lists a folder makes thumbnails next: its
        // files without local bytes are marked as failed, so that none is
        // downloaded for a thumbnail.
        if (!m_thumbnails || m_mountPath.isEmpty())
            return;
        // The path is made from the folder's current state, and the marks are skipped if it cannot
        // be traced to the root.
        const std::optional<ReplicaItem> folder = item(identifier);
        const std::optional<QString> folderPath = folder ? mountedPath(*folder) : std::nullopt;
        if (!folderPath)
            return;
        for (const auto& [name, child] : children) {
            // Marked with the path and modification time the file shows in the mount, the same
            // values this listing reported.
            if (!child.item.isFolder() && !child.materialised)
                m_thumbnails->markDataless(*folderPath + QLatin1Char('/') + QString::fromUtf8(name),
                                           attributes(child).st_mtim.tv_sec);
        }
    });
}

void DriveFileSystem::getxattr(quint64 inode, const QByteArray& name, Reply<QByteArray> reply)
{
    const std::optional<ReplicaItem> found = itemByInode(inode);
    if (!found)
        return reply(ENOENT);
    if (name != kStateAttribute)
        return reply(missingAttributeError(name.constData()));
    // The order decides what is shown: a failed upload is both failed and not clean, and reports
    // its error rather than "uploading".
    if (found->failure)
        return reply(QByteArray("error: ") + found->failure->reason.toUtf8());
    // An item can be clean in the store while an operation on it still runs, so isBusy() is asked
    // as well.
    if (!found->isClean() || m_changes->isBusy(found->item.identifier))
        return reply(QByteArray("uploading"));
    reply(QByteArray(found->materialised || found->item.isFolder() ? "materialised" : "dataless"));
}

void DriveFileSystem::listxattr(quint64 inode, Reply<std::vector<QByteArray>> reply)
{
    if (!itemByInode(inode))
        return reply(ENOENT);
    reply(std::vector<QByteArray>{QByteArray(kStateAttribute)});
}

std::optional<QString> DriveFileSystem::mountedPath(const ReplicaItem& replica) const
{
    if (m_mountPath.isEmpty())
        return std::nullopt;
    // Climbs from the item to the root and puts each shown name in front: "b.txt" in folder "a"
    // gives the mount path plus "/a/b.txt", and the root gives the mount path alone. Shown names
    // are used, so an aliased folder appears with its tag.
    QStringList components;
    std::optional<ReplicaItem> current = replica;
    // Bounded: a parent loop in a damaged replica cannot hang the call.
    for (int depth = 0; current && current->inode != kRootInode; ++depth) {
        if (depth > 4096)
            return std::nullopt;
        components.prepend(QString::fromUtf8(shownName(*current)));
        current = item(current->item.parentIdentifier);
    }
    // A parent is missing from the store, so there is no path in the mount to name.
    if (!current)
        return std::nullopt;
    return components.isEmpty() ? m_mountPath : m_mountPath + QLatin1Char('/') + components.join(QLatin1Char('/'));
}

void DriveFileSystem::noteMaterialised(const ReplicaItem& replica)
{
    if (!m_thumbnails)
        return;
    // Takes back the mark readdir() set while the file had no local bytes, so that a thumbnail can
    // be made now. It is looked up by the path the item shows at this moment.
    if (const std::optional<QString> path = mountedPath(replica))
        m_thumbnails->forget(*path);
}

} // namespace nuvaro::platform::fp::host
