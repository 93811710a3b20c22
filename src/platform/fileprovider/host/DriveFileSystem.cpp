#include "platform/fileprovider/host/DriveFileSystem.h"

#include "platform/Async.h"
#include "platform/Files.h"
#include "platform/fileprovider/ItemIdentifiers.h"
#include "platform/fileprovider/host/DriveHost.h"
#include "platform/fileprovider/host/FailedThumbnails.h"
#include "platform/fileprovider/host/LocalChanges.h"
#include "platform/fileprovider/host/OffThread.h"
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

// Syncs the bytes of the file at `path` through `fd` (closed here), then
// its folder, which holds the rename that put the file in place.
bool syncInPlace(int fd, const QString& path)
{
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return Files::syncFolderOf(path) && synced;
}

// The 8 hex digits that tell apart items sharing a name in one folder.
QByteArray aliasTag(const QString& identifier)
{
    return QCryptographicHash::hash(identifier.toUtf8(), QCryptographicHash::Sha256).toHex().left(8);
}

// "stem (tag).ext", kept within one path component's 255 bytes by
// shortening the stem.
QByteArray aliasName(const QByteArray& name, const QByteArray& tag)
{
    const int dot = name.lastIndexOf('.');
    QByteArray stem = dot > 0 ? name.left(dot) : name;
    const QByteArray extension = dot > 0 ? name.mid(dot) : QByteArray();
    const QByteArray suffix = " (" + tag + ")" + extension;
    if (stem.size() + suffix.size() > 255) {
        stem.truncate(qMax(0, 255 - int(suffix.size())));
        // Never end inside a UTF-8 sequence.
        while (!stem.isEmpty() && (uchar(stem.back()) & 0xC0) == 0x80)
            stem.chop(1);
        if (!stem.isEmpty() && uchar(stem.back()) >= 0xC0)
            stem.chop(1);
    }
    return stem + suffix;
}

bool looksLikeAlias(const QByteArray& name)
{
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
    const QString text = QString::fromUtf8(name);
    if (text.toUtf8() != name || !Files::isSafeComponent(text))
        return std::nullopt;
    return text;
}

int missingAttributeError(const char* name)
{
    return std::strncmp(name, "user.", 5) == 0 ? ENODATA : ENOTSUP;
}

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
    m_copies.setMaxThreadCount(1);
    // Downloads a killed host never finished: fetches start here, so none
    // runs yet.
    if (const std::optional<QString> temporary = m_host.files().temporaryFolder(m_domain)) {
        const QDir folder(*temporary);
        for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System))
            QFile::remove(folder.filePath(name));
    }
    m_changes = std::make_unique<LocalChanges>(*this, m_options.quietPeriod);
    m_workingSet = std::make_unique<WorkingSet>(*this);
    if (!m_options.thumbnailCache.isEmpty())
        m_thumbnails = std::make_unique<FailedThumbnails>(m_options.thumbnailCache);
    connect(&m_host, &DriveHost::contentDropped, this, [this](const QString& domain, const QString& identifier) {
        if (domain != m_domain)
            return;
        {
            QMutexLocker lock(&m_settlingLock);
            m_settling.erase(identifier);
        }
        invalidate(identifier);
    });
    connect(&m_host, &DriveHost::aboutToEvict, this, [this](const QString& domain, const QString& identifier) {
        if (domain == m_domain && !settleNow(identifier))
            qCWarning(lcDriveFs) << "cannot record fetched contents before eviction";
    });
}

DriveFileSystem::~DriveFileSystem()
{
    m_workingSet.reset();
    // Taken out first: a cancelled request may complete at once.
    std::map<QString, Fetch> fetches = std::move(m_fetches);
    std::map<QString, Listing> listings = std::move(m_listings);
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

void DriveFileSystem::setKernelCache(KernelCache* cache) { m_kernel = cache; }

std::optional<DriveFileSystem::KernelName> DriveFileSystem::kernelName(const QString& identifier) const
{
    const std::optional<ReplicaItem> found = item(identifier);
    if (!found)
        return std::nullopt;
    KernelName name{found->inode, 0, {}};
    if (const std::optional<ReplicaItem> parent = item(found->item.parentIdentifier); parent && parent->inode != found->inode) {
        name.parentInode = parent->inode;
        name.name = shownName(*found);
    }
    return name;
}

void DriveFileSystem::invalidate(const QString& identifier)
{
    if (!m_kernel)
        return;
    if (const std::optional<KernelName> name = kernelName(identifier))
        invalidate(*name);
}

void DriveFileSystem::invalidate(const KernelName& name)
{
    if (!m_kernel)
        return;
    m_kernel->invalidateInode(name.inode);
    if (name.parentInode != 0 && !name.name.isEmpty())
        m_kernel->invalidateEntry(name.parentInode, name.name);
}

std::optional<ReplicaItem> DriveFileSystem::itemByInode(quint64 inode) const
{
    std::optional<ReplicaItem> found = m_host.store().itemByInode(m_domain, inode);
    if (found && inode != kRootInode && !shownHere(*found))
        return std::nullopt;
    return withSettling(std::move(found));
}

std::optional<ReplicaItem> DriveFileSystem::item(const QString& identifier) const
{
    return withSettling(m_host.store().item(m_domain, identifier));
}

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
    QMutexLocker lock(&m_handlesLock);
    return m_openCounts.value(identifier) > 0;
}

struct stat DriveFileSystem::attributes(const ReplicaItem& replica) const
{
    struct stat st {};
    st.st_ino = replica.inode;
    st.st_uid = m_options.uid;
    st.st_gid = m_options.gid;
    st.st_blksize = 4096;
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
    st.st_size = replica.item.documentSize.value_or(0);
    struct stat blob {};
    const std::optional<QString> path = replica.materialised ? blobPath(replica.item.identifier) : std::nullopt;
    if (path && ::stat(QFile::encodeName(*path).constData(), &blob) == 0) {
        // The bytes here are the truth once the file is local (written here,
        // or fetched in a newer version than the listing said).
        st.st_size = blob.st_size;
        st.st_blocks = blob.st_blocks;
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
    for (const ReplicaItem& child : children) {
        if (!shownHere(child))
            continue;
        auto [it, inserted] = firstInode.emplace(child.localName, child.inode);
        if (!inserted)
            it->second = qMin(it->second, child.inode);
    }
    std::vector<std::pair<QByteArray, ReplicaItem>> named;
    named.reserve(children.size());
    for (ReplicaItem& child : children) {
        if (!shownHere(child))
            continue;
        QByteArray name = child.localName.toUtf8();
        if (firstInode[child.localName] != child.inode)
            name = aliasName(name, aliasTag(child.item.identifier));
        named.emplace_back(std::move(name), std::move(child));
    }
    return named;
}

std::optional<ReplicaItem> DriveFileSystem::childNamed(const QString& folder, const QByteArray& name) const
{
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
    if (best || !looksLikeAlias(name))
        return best;
    for (auto& [shown, child] : namedChildren(folder)) {
        if (shown == name)
            return std::move(child);
    }
    return std::nullopt;
}

// -- Listing ------------------------------------------------------------------------


void DriveFileSystem::ensureListed(const ReplicaItem& folder, std::function<void(int)> then)
{
    if (folder.childrenEnumerated || !folder.item.isFolder()) {
        then(0);
        return;
    }
    if (!m_extension) {
        then(EIO);
        return;
    }
    const QString identifier = folder.item.identifier;
    auto [it, first] = m_listings.try_emplace(identifier);
    it->second.waiters.push_back(std::move(then));
    if (!first)
        return;
    auto enumerator = m_extension->enumerator(identifier);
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
    if (it == m_listings.end() || !it->second.enumerator)
        return;
    QPointer<DriveFileSystem> self(this);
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
        reply(std::move(entries));
        // A file manager that lists a folder makes thumbnails next: its
        // files without local bytes are marked as failed, so that none is
        // downloaded for a thumbnail.
        if (!m_thumbnails || m_mountPath.isEmpty())
            return;
        const std::optional<ReplicaItem> folder = item(identifier);
        const std::optional<QString> folderPath = folder ? mountedPath(*folder) : std::nullopt;
        if (!folderPath)
            return;
        for (const auto& [name, child] : children) {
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
    if (found->failure)
        return reply(QByteArray("error: ") + found->failure->reason.toUtf8());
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
    QStringList components;
    std::optional<ReplicaItem> current = replica;
    // Bounded: a parent loop in a damaged replica cannot hang the call.
    for (int depth = 0; current && current->inode != kRootInode; ++depth) {
        if (depth > 4096)
            return std::nullopt;
        components.prepend(QString::fromUtf8(shownName(*current)));
        current = item(current->item.parentIdentifier);
    }
    if (!current)
        return std::nullopt;
    return components.isEmpty() ? m_mountPath : m_mountPath + QLatin1Char('/') + components.join(QLatin1Char('/'));
}

void DriveFileSystem::noteMaterialised(const ReplicaItem& replica)
{
    if (!m_thumbnails)
        return;
    if (const std::optional<QString> path = mountedPath(replica))
        m_thumbnails->forget(*path);
}

// -- Contents -----------------------------------------------------------------------

void DriveFileSystem::open(quint64 inode, int flags, RequestId request, Reply<quint64> reply)
{
    const std::optional<ReplicaItem> found = itemByInode(inode);
    if (!found)
        return reply(ENOENT);
    if (found->item.isFolder())
        return reply(EISDIR);
    const bool writing = (flags & O_ACCMODE) != O_RDONLY;
    if (writing && !found->item.capabilities.testFlag(Capability::Writing))
        return reply(EACCES);
    if (found->materialised || (writing && (flags & O_TRUNC)))
        return reply(openHandle(*found, flags));
    // Content sniffers and indexers read without touching the access time
    // (GLib's type guess, desktop indexers): their peek would download the
    // whole file. They get no bytes, and fall back to the name.
    if (!writing && (flags & O_NOATIME))
        return reply(ENODATA);
    if (!m_extension)
        return reply(EIO);
    auto [it, first] = m_fetches.try_emplace(found->item.identifier);
    it->second.waiters.push_back({request, flags, std::move(reply)});
    if (first)
        startFetch(*found);
}

void DriveFileSystem::startFetch(const ReplicaItem& replica)
{
    const QString identifier = replica.item.identifier;
    QPointer<DriveFileSystem> self(this);
    std::shared_ptr<Progress> progress = m_extension->fetchContents(
        identifier, replica.item.itemVersion,
        [self, identifier](const std::optional<QString>& path, const ItemPtr& fetched, const std::optional<Error>& error) {
            if (self)
                self->finishFetch(identifier, path, fetched, error);
            else if (path)
                QFile::remove(*path);
        });
    // The completion may have come before the call returned.
    const auto it = m_fetches.find(identifier);
    if (it == m_fetches.end())
        return;
    it->second.progress = progress ? progress : Progress::create();
}

void DriveFileSystem::interrupt(RequestId request)
{
    for (auto it = m_fetches.begin(); it != m_fetches.end(); ++it) {
        auto& waiters = it->second.waiters;
        const auto waiter = std::find_if(waiters.begin(), waiters.end(), [&](const Waiter& w) { return w.request == request; });
        if (waiter == waiters.end())
            continue;
        Reply<quint64> reply = std::move(waiter->reply);
        waiters.erase(waiter);
        // Nobody waits any more: the download stops. Its completion comes
        // later with the cancellation and finds no one to answer.
        if (waiters.empty() && it->second.progress)
            it->second.progress->cancel();
        reply(EINTR);
        return;
    }
}

void DriveFileSystem::finishFetch(const QString& identifier, const std::optional<QString>& path, const ItemPtr& fetched,
                                  const std::optional<Error>& error)
{
    const auto it = m_fetches.find(identifier);
    if (it == m_fetches.end()) {
        if (path)
            QFile::remove(*path);
        return;
    }
    Fetch fetch = std::move(it->second);
    m_fetches.erase(it);

    const auto answerAll = [&](int errorNumber) {
        for (Waiter& waiter : fetch.waiters)
            waiter.reply(errorNumber);
    };
    if (error || !path) {
        if (path)
            QFile::remove(*path);
        const Error failure = error ? *error : Error::fileProvider(ErrorCode::cannotSynchronize);
        if (!fetch.waiters.empty() || !failure.isCancelled())
            qCInfo(lcDriveFs) << "fetching contents failed:" << failure.domain << failure.code;
        if (!failure.isCancelled())
            m_host.requestFailed(m_domain, identifier, RequestKind::FetchContents, failure, false);
        return answerAll(errnoFor(failure));
    }

    std::optional<ReplicaItem> current = item(identifier);
    const std::optional<QString> blob = blobPath(identifier);
    const std::optional<QString> temporary = m_host.files().temporaryFolder(m_domain);
    struct stat info {};
    // The extension hands over a plain file in its temporary folder;
    // anything else (a link, a file of someone else's) is neither taken
    // into the replica nor removed.
    const bool ownFile = temporary && QFileInfo(*path).absolutePath() == QDir::cleanPath(*temporary)
        && ::lstat(QFile::encodeName(*path).constData(), &info) == 0 && S_ISREG(info.st_mode);
    if (!ownFile) {
        qCWarning(lcDriveFs) << "fetched contents are not a file of the extension's temporary folder";
        return answerAll(EIO);
    }
    if (!current || !blob) {
        QFile::remove(*path);
        return answerAll(current ? EIO : ENOENT);
    }
    if (!current->materialised) {
        // The listing follows the bytes: they may be newer than it said (and
        // the replica is not written, nor waited for, when they are not).
        if (fetched && fetched->identifier == identifier && current->isClean()
            && fetched->itemVersion != current->item.itemVersion)
            m_host.store().applyListedItems(m_domain, {fetched});
        QString moveError;
        if (!Files::replaceFile(*path, *blob, &moveError, false)) {
            qCWarning(lcDriveFs) << "cannot take fetched contents into the replica:" << moveError;
            QFile::remove(*path);
            return answerAll(EIO);
        }
        // The waiters are answered now; the replica calls the item
        // materialised once its bytes are on the disk.
        if (!settle(identifier))
            return answerAll(EIO);
        current = item(identifier);
        invalidate(identifier);
        if (current)
            noteMaterialised(*current);
    } else {
        // Truncated here while the bytes travelled: the local file wins.
        QFile::remove(*path);
    }
    for (Waiter& waiter : fetch.waiters)
        waiter.reply(current ? openHandle(*current, waiter.flags) : FsResult<quint64>(ENOENT));
}

bool DriveFileSystem::settle(const QString& identifier)
{
    const std::optional<ReplicaItem> current = m_host.store().item(m_domain, identifier);
    const std::optional<QString> blob = blobPath(identifier);
    const int fd = blob ? ::open(QFile::encodeName(*blob).constData(), O_RDONLY | O_CLOEXEC) : -1;
    struct stat info {};
    if (!current || fd < 0 || ::fstat(fd, &info) != 0) {
        if (fd >= 0)
            ::close(fd);
        qCWarning(lcDriveFs) << "cannot sync fetched contents";
        return false;
    }
    const Settling settling{current->item.itemVersion.contentVersion, quint64(info.st_dev), quint64(info.st_ino)};
    {
        QMutexLocker lock(&m_settlingLock);
        m_settling[identifier] = settling;
    }
    // Dropped with this file system: the item then stays dataless.
    runOffThread<bool>(this, [fd, path = *blob] { return syncInPlace(fd, path); },
                       [this, identifier, settling](bool synced) { finishSettling(identifier, settling, synced); });
    return true;
}

void DriveFileSystem::finishSettling(const QString& identifier, const Settling& synced, bool ok)
{
    {
        QMutexLocker lock(&m_settlingLock);
        const auto it = m_settling.find(identifier);
        // Settled already (a writer came first), or fetched again since.
        if (it == m_settling.end() || it->second.device != synced.device || it->second.fileInode != synced.fileInode)
            return;
        m_settling.erase(it);
    }
    if (!ok)
        qCWarning(lcDriveFs) << "cannot sync fetched contents";
    else if (!recordSettled(identifier, synced))
        qCWarning(lcDriveFs) << "cannot record fetched contents";
}

bool DriveFileSystem::settleNow(const QString& identifier)
{
    Settling settling;
    {
        QMutexLocker lock(&m_settlingLock);
        const auto it = m_settling.find(identifier);
        if (it == m_settling.end())
            return true;
        settling = it->second;
        m_settling.erase(it);
    }
    const std::optional<QString> blob = blobPath(identifier);
    const int fd = blob ? ::open(QFile::encodeName(*blob).constData(), O_RDONLY | O_CLOEXEC) : -1;
    return fd >= 0 && syncInPlace(fd, *blob) && recordSettled(identifier, settling);
}

bool DriveFileSystem::recordSettled(const QString& identifier, const Settling& synced)
{
    // Only the very bytes synced, for the version they were fetched in: a
    // newer version listed meanwhile stays dataless.
    const std::optional<ReplicaItem> current = m_host.store().item(m_domain, identifier);
    const std::optional<QString> blob = blobPath(identifier);
    struct stat info {};
    if (!current || current->materialised || current->item.itemVersion.contentVersion != synced.contentVersion
        || !blob || ::stat(QFile::encodeName(*blob).constData(), &info) != 0 || quint64(info.st_dev) != synced.device
        || quint64(info.st_ino) != synced.fileInode)
        return true;
    return m_host.store().setMaterialised(m_domain, identifier, true);
}

FsResult<quint64> DriveFileSystem::openHandle(const ReplicaItem& replica, int flags)
{
    const std::optional<QString> blob = blobPath(replica.item.identifier);
    if (!blob)
        return EIO;
    const bool writing = (flags & O_ACCMODE) != O_RDONLY;
    // A write must not land in bytes the replica could still forget.
    if (writing && !settleNow(replica.item.identifier))
        return EIO;
    const bool truncating = writing && (flags & O_TRUNC);
    int openFlags = O_CLOEXEC | (writing ? O_RDWR : O_RDONLY);
    if (writing)
        openFlags |= O_CREAT | (flags & O_APPEND);
    // A new file opened without write access (a lock file) is still made.
    if (flags & O_CREAT)
        openFlags |= O_CREAT;
    if (truncating)
        openFlags |= O_TRUNC;
    auto file = std::make_shared<OpenFile>();
    file->identifier = replica.item.identifier;
    file->writable = writing;
    file->fd = ::open(QFile::encodeName(*blob).constData(), openFlags, 0600);
    if (file->fd < 0)
        return errno == ENOENT ? EIO : errno;
    if (!replica.materialised) {
        if (!m_host.store().setMaterialised(m_domain, replica.item.identifier, true))
            return EIO;
        noteMaterialised(replica);
    }
    if (truncating && (replica.item.documentSize.value_or(0) != 0 || !replica.materialised))
        file->wrote = true;
    quint64 number = 0;
    {
        QMutexLocker lock(&m_handlesLock);
        number = m_nextHandle++;
        m_handles[number] = file;
        ++m_openCounts[file->identifier];
    }
    m_host.store().adjustOpenCount(m_domain, file->identifier, 1, Clock::current().now());
    if (file->wrote)
        m_changes->contentWritten(file->identifier);
    return number;
}

std::shared_ptr<DriveFileSystem::OpenFile> DriveFileSystem::handle(quint64 number) const
{
    QMutexLocker lock(&m_handlesLock);
    const auto it = m_handles.find(number);
    return it == m_handles.end() ? nullptr : it->second;
}

FsResult<QByteArray> DriveFileSystem::read(quint64 number, qint64 offset, qint64 size) const
{
    const std::shared_ptr<OpenFile> file = handle(number);
    if (!file)
        return EBADF;
    if (offset < 0 || size < 0)
        return EINVAL;
    QByteArray bytes(size, Qt::Uninitialized);
    qint64 done = 0;
    while (done < size) {
        const ssize_t got = ::pread(file->fd, bytes.data() + done, size_t(size - done), offset + done);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (got == 0)
            break; // past the end: a short read, as from any file
        done += got;
    }
    bytes.truncate(done);
    return bytes;
}

FsResult<qint64> DriveFileSystem::write(quint64 number, qint64 offset, const char* data, qint64 size)
{
    const std::shared_ptr<OpenFile> file = handle(number);
    if (!file)
        return EBADF;
    if (!file->writable)
        return EBADF;
    if (offset < 0 || size < 0)
        return EINVAL;
    qint64 done = 0;
    while (done < size) {
        const ssize_t put = ::pwrite(file->fd, data + done, size_t(size - done), offset + done);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += put;
    }
    if (!file->wrote.exchange(true))
        m_changes->contentWritten(file->identifier);
    return done;
}

int DriveFileSystem::sync(quint64 number, bool dataOnly) const
{
    const std::shared_ptr<OpenFile> file = handle(number);
    if (!file)
        return EBADF;
    return (dataOnly ? ::fdatasync(file->fd) : ::fsync(file->fd)) == 0 ? 0 : errno;
}

int DriveFileSystem::descriptor(quint64 number) const
{
    const std::shared_ptr<OpenFile> file = handle(number);
    return file ? file->fd : -1;
}

void DriveFileSystem::markWritten(quint64 number)
{
    const std::shared_ptr<OpenFile> file = handle(number);
    if (file && file->writable && !file->wrote.exchange(true))
        m_changes->contentWritten(file->identifier);
}

void DriveFileSystem::release(quint64 number)
{
    std::shared_ptr<OpenFile> file;
    bool last = false;
    {
        QMutexLocker lock(&m_handlesLock);
        const auto it = m_handles.find(number);
        if (it == m_handles.end())
            return;
        file = std::move(it->second);
        m_handles.erase(it);
        last = --m_openCounts[file->identifier] <= 0;
        if (last)
            m_openCounts.remove(file->identifier);
    }
    m_host.store().adjustOpenCount(m_domain, file->identifier, -1, Clock::current().now());
    const QString identifier = file->identifier;
    const bool wrote = file->wrote;
    file.reset(); // closes the blob before its changes are read
    if (wrote || last)
        m_changes->fileClosed(identifier, wrote, last);
    if (last)
        m_workingSet->fileClosed(identifier);
}

} // namespace nuvaro::platform::fp::host
