/*
 * Keeps the drive's domains running: each stored domain is bound to a user, given a manager, shown
 * through a mounted file system and removed without losing unsynced files. open() finishes
 * interrupted removals first, then serves the remaining domains, which enters each in m_domains
 * and, when there is an extension factory, in m_mounts. Calls from the extension arrive through
 * HostedDomain and are answered from the store, whose records are changed before blobs are deleted
 * or listeners told. Failed requests pass through requestFailed, which turns a policy's plan into
 * pauses, retries or removals. Removal runs the other way round from serving: mount, manager,
 * requests, then records and files.
 */
#include "platform/fileprovider/host/DriveHost.h"

#include "platform/Async.h"
#include "platform/Files.h"
#include "platform/fileprovider/ItemIdentifiers.h"
#include "platform/fileprovider/Manager.h"
#include "platform/fileprovider/host/DriveFileSystem.h"
#include "platform/fileprovider/host/FailedThumbnails.h"
#include "platform/fileprovider/host/FuseMount.h"
#include "platform/fileprovider/host/WorkingSet.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <cerrno>
#include <unistd.h>

namespace nuvaro::platform::fp::host {

Q_LOGGING_CATEGORY(lcDriveHost, "nuvaro.drive.host")

namespace {

Error posixError(int code, const QString& description) { return Error(QString::fromLatin1(ErrorDomain::posix), code, description); }

Error storageError() { return Error(QString::fromLatin1(ErrorDomain::cocoa), CocoaErrorCode::fileWriteUnknown, QStringLiteral("the replica could not be written")); }

Error invalidDomainError() { return posixError(EINVAL, QStringLiteral("not a valid domain identifier")); }

// Says in an error's terms why the store kept a file. An unknown item and a folder get errors of
// their own, while the states that keep a file's bytes in place share EBUSY and differ only in the
// description.
Error refusalError(ReplicaStore::EvictionRefusal refusal, const QString& identifier)
{
    using Refusal = ReplicaStore::EvictionRefusal;
    switch (refusal) {
    case Refusal::NoSuchItem:
        return Error::nonExistentItem(identifier);
    case Refusal::Folder:
        return posixError(EISDIR, QStringLiteral("a folder is not evicted"));
    case Refusal::Open:
        return posixError(EBUSY, QStringLiteral("the file is open"));
    case Refusal::Dirty:
        return posixError(EBUSY, QStringLiteral("the file has changes that are not uploaded yet"));
    case Refusal::Pending:
        return posixError(EBUSY, QStringLiteral("the file has a change waiting to sync"));
    case Refusal::NeverUploaded:
        return posixError(EBUSY, QStringLiteral("the file was never uploaded"));
    }
    // Reached only for a value outside the cases above. The switch has no default, so a compiler
    // can warn when a new refusal is left out.
    return posixError(EBUSY, QStringLiteral("the file cannot be evicted now"));
}

} // namespace

Error HostError::noSuchDomainError(const QString& identifier)
{
    // The identifier is left out of the error on purpose of form: the description is the same for
    // each domain, so callers should log the identifier themselves if they need it.
    Q_UNUSED(identifier)
    return Error(QString::fromLatin1(domain), noSuchDomain, QStringLiteral("no such drive domain"));
}

// The extension's manager for one domain, and the domain's running requests.
class HostedDomain : public Manager {
public:
    HostedDomain(DriveHost* host, Domain domain, std::function<void()> progressChanged)
        : m_host(host), m_domain(std::move(domain)), m_requests(std::move(progressChanged))
    {
    }

    Domain domain() const override { return m_domain; }

    // Asks the host's files on every call and keeps no path here. A host that is gone and a folder
    // that cannot be had give different errors, domainDisabled and a storage error.
    Result<QString, Error> temporaryDirectory() override
    {
        if (!m_host)
            return Error::fileProvider(ErrorCode::domainDisabled);
        const std::optional<QString> folder = m_host->files().temporaryFolder(m_domain.identifier);
        if (!folder)
            return storageError();
        return *folder;
    }

    void evictItem(const QString& identifier, Completion completion) override
    {
        // The eviction itself runs now, inside this call; only its answer waits for the event
        // loop.
        answerLater(m_host ? m_host->evict(m_domain.identifier, identifier) : disabled(), std::move(completion));
    }

    void signalEnumerator(const QString& containerIdentifier, Completion completion) override
    {
        answerLater(m_host ? m_host->signalEnumerator(m_domain.identifier, containerIdentifier) : disabled(),
                    std::move(completion));
    }

    void signalErrorResolved(const Error& error, Completion completion) override
    {
        answerLater(m_host ? m_host->signalErrorResolved(m_domain.identifier, error) : disabled(), std::move(completion));
    }

    RequestTracker& requests() { return m_requests; }

private:
    static std::optional<Error> disabled() { return Error::fileProvider(ErrorCode::domainDisabled); }

    // Hands the answer over from the event loop, so a completion never runs inside the call that
    // asked for it. The context object decides the thread it runs on, and destroying that object
    // first drops the pending call. Without a host the application object stands in.
    void answerLater(std::optional<Error> answer, Completion completion)
    {
        // The work was done while the arguments were evaluated, so a caller without a completion
        // still gets its effect.
        if (!completion)
            return;
        QObject* context = m_host ? static_cast<QObject*>(m_host.data()) : QCoreApplication::instance();
        QTimer::singleShot(0, context, [answer = std::move(answer), completion = std::move(completion)] { completion(answer); });
    }

    // Clears itself when the host is destroyed. Whoever still holds this manager then gets
    // domainDisabled instead of reaching a dead host.
    QPointer<DriveHost> m_host;
    Domain m_domain;
    RequestTracker m_requests;
};

// Gives a host with its domains already served, or null with the reason in `error` when the data
// folder or the database cannot be opened. Trouble with a single domain is only logged and does
// not stop the others.
std::unique_ptr<DriveHost> DriveHost::open(const Options& options, QString* error)
{
    const ReplicaFiles files(options.dataPath);
    if (!files.ensureDataFolder(error))
        return nullptr;
    std::unique_ptr<ReplicaStore> store = ReplicaStore::open(files.databasePath(), error);
    if (!store)
        return nullptr;
    std::unique_ptr<DriveHost> host(new DriveHost(options, std::move(store)));
    for (const DomainRecord& record : host->m_store->domains()) {
        if (record.removing) {
            // A removal that a crash interrupted: finish it before anything
            // else can touch the domain.
            const auto finished = host->finishRemoval(record.domain.identifier);
            // A domain whose removal fails again is not served in this run. As long as its record
            // stays marked, the next start tries once more.
            if (!finished.ok())
                qCWarning(lcDriveHost) << "cannot finish removing a domain:" << finished.error().description;
            continue;
        }
        // Checked before anything serves it: one user's replica never
        // reaches another user's session, not even for a moment.
        if (!host->belongsToUser(record.domain.identifier)) {
            // On success this ends in addDomain, which serves the fresh domain itself, so the loop
            // must not serve the old record after it. The reset logs a failed removal.
            host->resetForUser(record.domain);
            continue;
        }
        host->serve(record);
    }
    return host;
}

// The later initialisers read m_options because the parameter has been moved from by then. That
// needs m_options to be declared ahead of m_files and m_user, since members are built in the order
// of declaration.
DriveHost::DriveHost(Options options, std::unique_ptr<ReplicaStore> store)
    : m_options(std::move(options)), m_files(m_options.dataPath), m_store(std::move(store)), m_user(m_options.userId)
{
    if (m_options.mountParent.isEmpty())
        m_options.mountParent = QDir::homePath();
}

// What one shown domain owns. The mount works on the file system by reference, so it has to go
// first; the explicit resets keep that order even if the members are rearranged, and the extension
// is released last.
struct DriveHost::Mounted {
    std::shared_ptr<ReplicatedExtension> extension;
    std::unique_ptr<DriveFileSystem> fileSystem;
    std::unique_ptr<FuseMount> mount;

    ~Mounted()
    {
        mount.reset(); // no call reaches the file system after this
        fileSystem.reset();
    }
};

DriveHost::~DriveHost()
{
    // The file systems hold a reference to this host and use its store, so they go while both are
    // still whole. Only then are the managers taken away and the running requests cancelled.
    m_mounts.clear();
    for (auto& [identifier, domain] : m_domains) {
        Manager::uninstall(domain.get());
        domain->requests().cancelAll();
    }
}

// Starts a stored domain: registers it, installs its manager and mounts it, in that order. The
// record must already be checked for its user and must not be marked as removing, because neither
// is looked at here.
void DriveHost::serve(const DomainRecord& record)
{
    const QString identifier = record.domain.identifier;
    QPointer<DriveHost> self(this);
    auto domain = std::make_shared<HostedDomain>(this, record.domain, [self, identifier] {
        // Progress changes come from the threads doing the work.
        QMetaObject::invokeMethod(
            self.data(),
            [self, identifier] {
                if (self)
                    self->scheduleProgress(identifier);
            },
            Qt::QueuedConnection);
    });
    // Entered before the extension starts: requests, evictions and pending counts are refused for
    // a domain that hosted() does not find.
    m_domains[identifier] = domain;
    // The starting point for countPending, which signals only a different number. With 3 changes
    // left over from the last run, nothing is emitted until the count is no longer 3.
    m_pending[identifier] = m_store->pendingCount(identifier);
    Manager::install(domain);
    // Without an extension factory the domain has its manager and its records but no file system.
    if (m_options.extensionFor)
        mountDomain(record);
}

void DriveHost::mountDomain(const DomainRecord& record)
{
    const QString identifier = record.domain.identifier;
    // An earlier mount of the same domain is taken down first, since the new one goes to the same
    // path.
    m_mounts.erase(identifier);
    // After the manager: the extension finds it when it starts.
    std::shared_ptr<ReplicatedExtension> extension = m_options.extensionFor(record.domain);
    // No extension means no mount, but the domain stays hosted and its manager stays installed.
    if (!extension)
        return;
    auto mounted = std::make_unique<Mounted>();
    mounted->extension = extension;
    DriveFileSystem::Options options;
    options.uid = ::getuid();
    options.gid = ::getgid();
    options.thumbnailCache = FailedThumbnails::defaultCacheFolder();
    mounted->fileSystem = std::make_unique<DriveFileSystem>(*this, identifier, extension, options);
    QString error;
    mounted->mount = FuseMount::mount(*mounted->fileSystem, record.mountPath, &error);
    // Unmounted, the domain still syncs what the replica holds.
    if (!mounted->mount)
        qCWarning(lcDriveHost) << "cannot show the drive as a folder:" << error;
    // Then the replica catches up with the service (a full listing on the
    // first start).
    mounted->fileSystem->workingSet().signal();
    // Kept even when the mount is null, because this entry owns the file system and the working
    // set that was just signalled.
    m_mounts[identifier] = std::move(mounted);
}

// Null for a domain that is not being served, whatever the store knows of it. The pointer is
// borrowed from m_domains and must not be kept past the domain's removal.
HostedDomain* DriveHost::hosted(const QString& identifier) const
{
    const auto found = m_domains.find(identifier);
    return found == m_domains.end() ? nullptr : found->second.get();
}

// Picks a path without creating it. With "Work" as the name and that path taken or not mountable,
// the next tries are "Work 2" and "Work 3", until one is free.
QString DriveHost::chooseMountPath(const Domain& domain) const
{
    QString name = domain.displayName.trimmed();
    // A hidden name would put the drive over a folder like ~/.config.
    if (!Files::isSafeComponent(name) || name.startsWith(QLatin1Char('.')))
        name = QStringLiteral("Nuvaro Drive");
    const QString base = m_options.mountParent + QLatin1Char('/') + name;
    // The store's list includes domains still being removed, so their paths count as taken until
    // the removal has ended.
    std::vector<QString> taken;
    for (const DomainRecord& record : m_store->domains())
        taken.push_back(record.mountPath);
    // A folder of the user's with files in it is never mounted over.
    QString candidate = base;
    for (int n = 2; std::find(taken.begin(), taken.end(), candidate) != taken.end() || !FuseMount::mountable(candidate); ++n)
        candidate = base + QStringLiteral(" %1").arg(n);
    return candidate;
}

// -- Domains ---------------------------------------------------------------------

std::optional<Error> DriveHost::addDomain(const Domain& domain)
{
    // Checked before the store or the disk is touched, since the identifier is the key for both.
    if (!ReplicaFiles::isValidKey(domain.identifier))
        return invalidDomainError();
    // Adding is repeatable, and a known domain takes one of three ways: a half-finished removal is
    // completed and the domain created anew, another user's domain is reset, and the user's own is
    // served if it is not already.
    if (const auto existing = m_store->domain(domain.identifier)) {
        if (existing->removing) {
            // An earlier removal stopped halfway: it ends before the domain
            // starts again from nothing.
            if (const auto finished = finishRemoval(domain.identifier); !finished.ok())
                return finished.error();
        } else if (!belongsToUser(domain.identifier)) {
            // resetForUser comes back into this method, but only after the record has been
            // deleted, so the second pass takes the path of a new domain and the recursion ends.
            return resetForUser(existing->domain);
        } else {
            // The stored record stays as it is, with its mount path; a different display name in
            // the request is not taken over.
            if (!hosted(domain.identifier))
                serve(*existing);
            return std::nullopt;
        }
    }
    // For a new domain the second check ties it to the current user at once. While no user is
    // known it passes without a binding, and followUser sees to it later.
    if (!m_store->addDomain(domain, chooseMountPath(domain)) || !belongsToUser(domain.identifier))
        return storageError();
    // Read back rather than built here, because serving needs the record with the mount path the
    // store holds.
    const std::optional<DomainRecord> record = m_store->domain(domain.identifier);
    if (!record || !m_files.blobsFolder(domain.identifier) || !m_files.stagingFolder(domain.identifier))
        return storageError();
    serve(*record);
    qCInfo(lcDriveHost) << "domain added:" << domain.identifier;
    Q_EMIT domainsChanged();
    return std::nullopt;
}

// Makes `userId` the current user and starts afresh each domain that belongs to someone else. An
// empty id is ignored, so the last known user stays in force.
void DriveHost::followUser(const QString& userId)
{
    if (userId.isEmpty() || userId == m_user)
        return;
    // Set before the loop: belongsToUser compares with it, and the domains added again by a reset
    // are tied to it.
    m_user = userId;
    for (const DomainRecord& record : m_store->domains()) {
        if (!record.removing && !belongsToUser(record.domain.identifier))
            resetForUser(record.domain);
    }
}

bool DriveHost::belongsToUser(const QString& identifier)
{
    // True for any domain while no user is known. With a user this is more than a question, as the
    // store may record the binding while answering.
    return m_user.isEmpty() || m_store->bindOrMatchUser(identifier, m_user);
}

// Removes the domain, which moves its unsynced files to a recovery folder, and adds it again empty
// under the current user. If the removal fails, nothing is added and the domain is left unserved.
std::optional<Error> DriveHost::resetForUser(const Domain& domain)
{
    qCWarning(lcDriveHost) << "domain" << domain.identifier << "belongs to another user: starting it afresh";
    const auto removed = removeDomain(domain.identifier);
    if (!removed.ok()) {
        qCWarning(lcDriveHost) << "cannot remove the other user's domain:" << removed.error().description;
        return removed.error();
    }
    if (!removed.value().recoveryPath.isEmpty())
        qCInfo(lcDriveHost) << "unsynced files of the other user moved to" << removed.value().recoveryPath;
    return addDomain(domain);
}

// Stops the domain in memory first, then marks it, then lets finishRemoval do the part that can be
// repeated after a crash.
Result<DriveHost::Removal, Error> DriveHost::removeDomain(const QString& identifier)
{
    if (!m_store->domain(identifier))
        return HostError::noSuchDomainError(identifier);
    // Nothing reaches the replica through the mount while it goes.
    m_mounts.erase(identifier);
    if (const auto found = m_domains.find(identifier); found != m_domains.end()) {
        // A reference of its own keeps the domain alive for cancelAll after the map has let go of
        // it.
        std::shared_ptr<HostedDomain> domain = found->second;
        Manager::uninstall(domain.get());
        // Erased before the cancellation, so code that runs because of it finds no hosted domain
        // and cannot begin new requests there.
        m_domains.erase(found);
        domain->requests().cancelAll();
    }
    m_pending.erase(identifier);
    // From here a crash resumes the removal at the next start, before the
    // domain could be served again.
    if (!m_store->markRemoving(identifier))
        return storageError();
    auto removal = finishRemoval(identifier);
    // Emitted even when finishing failed, because domains() already hides a domain that is marked.
    Q_EMIT domainsChanged();
    return removal;
}

// Can be run again after stopping partway: files moved out earlier have no blob any more and are
// passed over. The result counts only the files this run moved.
Result<DriveHost::Removal, Error> DriveHost::finishRemoval(const QString& identifier)
{
    Removal removal;
    const std::vector<ReplicaItem> items = m_store->items(identifier);
    std::map<QString, ReplicaItem> byId;
    for (const ReplicaItem& item : items)
        byId.emplace(item.item.identifier, item);
    // Rescue comes before any deletion. A failure here returns with the records and the remaining
    // blobs still in place.
    if (!recoverUnsynced(identifier, items, byId, removal))
        return storageError();
    // The folder the drive showed in is the user's again, as it was.
    if (const std::optional<DomainRecord> record = m_store->domain(identifier);
        record && !FuseMount::giveBack(record->mountPath, identifier))
        qCWarning(lcDriveHost) << "cannot give the drive's folder back:" << record->mountPath;
    // The folder is touched only after the record is gone, so a record that could not be deleted
    // keeps its blobs.
    if (!m_store->deleteDomain(identifier) || !m_files.removeDomainFolder(identifier))
        return storageError();
    qCInfo(lcDriveHost) << "domain removed:" << identifier << "recovered files:" << removal.recoveredFiles;
    return removal;
}

// Takes an item the service deleted, and all it holds, out of the replica. Unsynced files are
// moved out first, then the records go, then the blobs, so a failed rescue leaves the records
// alone.
Result<DriveHost::Removal, Error> DriveHost::dropDeletedOnService(const QString& domain, const QString& identifier)
{
    // Parents come before their children: one pass finds the whole subtree.
    const std::vector<ReplicaItem> items = m_store->items(domain);
    std::map<QString, ReplicaItem> byId;
    std::vector<ReplicaItem> subtree;
    // Grows as the pass goes on. For folder A holding B holding c, it starts as {A}, B joins
    // because its parent is A, and c because its parent is B. A child listed ahead of its folder
    // would be missed.
    QSet<QString> inside{identifier};
    for (const ReplicaItem& item : items) {
        // Holds the whole domain, not just the subtree, because relativePath also climbs through
        // the folders above the deleted item.
        byId.emplace(item.item.identifier, item);
        if (inside.contains(item.item.identifier) || inside.contains(item.item.parentIdentifier)) {
            inside.insert(item.item.identifier);
            subtree.push_back(item);
        }
    }
    Removal removal;
    if (!recoverUnsynced(domain, subtree, byId, removal))
        return storageError();
    const auto applied = m_store->removeSubtree(domain, identifier);
    if (!applied)
        return storageError();
    dropContent(domain, applied->droppedContent);
    notePendingChanged(domain);
    qCInfo(lcDriveHost) << "an item deleted on the service left the replica; recovered files:" << removal.recoveredFiles;
    return removal;
}

// Moves bytes rather than copying them, and stops with false at the first file it cannot place;
// files moved before that stay in the recovery folder. `removal` is both input and output: a
// folder already named there is used again.
bool DriveHost::recoverUnsynced(const QString& domain, const std::vector<ReplicaItem>& items,
                                const std::map<QString, ReplicaItem>& byId, Removal& removal)
{
    // Everything the service has not seen moves out: new and edited files,
    // new folders, and files kept local (excluded). A user's deletion is not
    // undone, and a rename alone leaves the bytes on the service.
    const auto recoveryFolder = [&]() -> std::optional<QString> {
        // Made for the first item that needs it. When nothing is unsynced no folder appears, and
        // the empty recoveryPath tells callers so.
        if (removal.recoveryPath.isEmpty()) {
            if (auto made = m_files.makeRecoveryFolder(domain, Clock::current().now()))
                removal.recoveryPath = *made;
        }
        if (removal.recoveryPath.isEmpty())
            return std::nullopt;
        return removal.recoveryPath;
    };
    for (const ReplicaItem& item : items) {
        if (item.flags.testFlag(SyncFlag::PendingDelete))
            continue;
        const bool unsynced = item.flags.testAnyFlags(SyncFlag::DirtyContent | SyncFlag::PendingCreate) || item.excluded;
        if (!unsynced)
            continue;
        const std::optional<QString> blob = m_files.blobPath(domain, item.item.identifier);
        // A file without a blob has no bytes here to save, either because it is dataless or
        // because an earlier run moved it. Folders never need one.
        if (!item.item.isFolder() && (!blob || !QFileInfo::exists(*blob)))
            continue;
        const std::optional<QString> folder = recoveryFolder();
        if (!folder)
            return false;
        // A path that cannot be rebuilt (a damaged replica, a file where a
        // folder was) never stops the recovery: the file goes to the top.
        const std::optional<QString> relative = relativePath(domain, item, byId);
        const QString fallback = *folder + QStringLiteral("/recovered-%1").arg(item.inode);
        // Folders are made for their own sake, so a new empty one survives. One whose path cannot
        // be rebuilt is passed over, while the files in it are still handled one by one.
        if (item.item.isFolder()) {
            if (relative)
                QDir().mkpath(*folder + QLatin1Char('/') + *relative);
            continue;
        }
        QString target = relative ? *folder + QLatin1Char('/') + *relative : fallback;
        if (!QDir().mkpath(QFileInfo(target).absolutePath()))
            target = fallback;
        // Never over another recovered file: two items may share a name.
        QString destination = target;
        QString error;
        // A taken name gets a number before its full suffix: "report.tar.gz" becomes "report
        // (2).tar.gz", then "report (3).tar.gz". Each name is built from `target`, not from the
        // last try, so the numbers do not pile up.
        for (int n = 2; !Files::moveFile(*blob, destination, &error); ++n) {
            // If the destination does not exist, the move failed for some reason other than the
            // name, and another name would not help. The limit ends the search after " (1000)".
            if (!QFileInfo::exists(destination) || n > 1000) {
                qCWarning(lcDriveHost) << "cannot move an unsynced file to the recovery folder:" << error;
                return false;
            }
            const QFileInfo info(target);
            const QString suffix = info.completeSuffix().isEmpty() ? QString() : QLatin1Char('.') + info.completeSuffix();
            destination = info.absolutePath() + QLatin1Char('/') + info.baseName() + QStringLiteral(" (%1)").arg(n) + suffix;
        }
        ++removal.recoveredFiles;
    }
    return true;
}

// Builds the path from the item upwards, putting each parent's name in front: "a.txt", then
// "Docs/a.txt", until the root container is reached. Null means that a name was unusable or that
// the parents form a loop.
std::optional<QString> DriveHost::relativePath(const QString& domain, const ReplicaItem& item,
                                               const std::map<QString, ReplicaItem>& byId) const
{
    Q_UNUSED(domain)
    QStringList components;
    const ReplicaItem* current = &item;
    // Bounded: a parent loop in a damaged replica cannot hang the host.
    for (std::size_t depth = 0; depth <= byId.size(); ++depth) {
        // The identifier stands in for an unusable local name. No component is joined without
        // passing the check, because callers append the result to a real folder.
        const QString name = Files::isSafeComponent(current->localName) ? current->localName : current->item.identifier;
        if (!Files::isSafeComponent(name))
            return std::nullopt;
        components.prepend(name);
        const QString parent = current->item.parentIdentifier;
        if (parent == QLatin1String(ItemIdentifiers::rootContainer))
            return components.join(QLatin1Char('/'));
        const auto found = byId.find(parent);
        if (found == byId.end())
            return components.join(QLatin1Char('/')); // parent never listed: at the top
        current = &found->second;
    }
    return std::nullopt;
}

// Records the pause and cancels what is running. The domain stays hosted and its mount stays up;
// only requests that look at the pause are refused.
std::optional<Error> DriveHost::disconnect(const QString& identifier, const QString& reason, bool temporary)
{
    std::optional<DomainRecord> record = m_store->domain(identifier);
    if (!record || record->removing)
        return HostError::noSuchDomainError(identifier);
    // Changed on a copy, so pauses for sign-in or uploads that are already set survive the
    // disconnection.
    DomainPause pause = record->pause;
    pause.disconnected = true;
    pause.disconnectReason = reason;
    pause.disconnectTemporary = temporary;
    // Stored before the requests are cancelled, so whatever reacts to the cancellation already
    // reads the domain as disconnected.
    if (!m_store->setPause(identifier, pause))
        return storageError();
    if (HostedDomain* domain = hosted(identifier))
        domain->requests().cancelAll();
    Q_EMIT domainsChanged();
    return std::nullopt;
}

// Undoes only the disconnection. A pause for sign-in or for uploads remains until
// signalErrorResolved lifts it.
std::optional<Error> DriveHost::reconnect(const QString& identifier)
{
    std::optional<DomainRecord> record = m_store->domain(identifier);
    if (!record || record->removing)
        return HostError::noSuchDomainError(identifier);
    DomainPause pause = record->pause;
    pause.disconnected = false;
    pause.disconnectReason.clear();
    pause.disconnectTemporary = false;
    if (!m_store->setPause(identifier, pause))
        return storageError();
    Q_EMIT domainsChanged();
    Q_EMIT workResumed(identifier);
    return std::nullopt;
}

std::vector<DomainRecord> DriveHost::domains() const
{
    std::vector<DomainRecord> served;
    for (DomainRecord& record : m_store->domains()) {
        if (!record.removing)
            served.push_back(std::move(record));
    }
    return served;
}

// Works out where an item shows in the drive, from the records alone; it does not look at whether
// the mount is up. An empty identifier means the root.
Result<QString, Error> DriveHost::userVisiblePath(const QString& domain, const QString& itemIdentifier) const
{
    const std::optional<DomainRecord> record = m_store->domain(domain);
    if (!record || record->removing)
        return HostError::noSuchDomainError(domain);
    if (itemIdentifier.isEmpty() || itemIdentifier == QLatin1String(ItemIdentifiers::rootContainer))
        return record->mountPath;
    std::map<QString, ReplicaItem> byId;
    std::optional<ReplicaItem> found;
    for (ReplicaItem& item : m_store->items(domain)) {
        // The copy has to be taken before the item is moved into the map on the next statement.
        if (item.item.identifier == itemIdentifier)
            found = item;
        byId.emplace(item.item.identifier, std::move(item));
    }
    if (!found)
        return Error::nonExistentItem(itemIdentifier);
    const std::optional<QString> relative = relativePath(domain, *found, byId);
    if (!relative)
        return Error::nonExistentItem(itemIdentifier);
    return record->mountPath + QLatin1Char('/') + *relative;
}

// -- Requests of the extension and the application ------------------------------

std::optional<Error> DriveHost::evict(const QString& domain, const QString& itemIdentifier)
{
    if (!hosted(domain))
        return HostError::noSuchDomainError(domain);
    // Emitted before the store decides, so directly connected listeners act first. It therefore
    // also comes for evictions that are then refused.
    Q_EMIT aboutToEvict(domain, itemIdentifier);
    bool wasMaterialised = false;
    if (const auto refusal = m_store->evict(domain, itemIdentifier, &wasMaterialised))
        return refusalError(*refusal, itemIdentifier);
    // A file that was already dataless counts as evicted: success, with no blob to remove and no
    // contentDropped.
    if (wasMaterialised)
        dropContent(domain, {itemIdentifier});
    return std::nullopt;
}

void DriveHost::dropContent(const QString& domain, const QStringList& identifiers)
{
    for (const QString& identifier : identifiers) {
        // The record no longer points at the blob: a failure here leaves a
        // spare file, which the next materialisation replaces.
        if (!m_files.removeBlob(domain, identifier))
            qCWarning(lcDriveHost) << "cannot remove a dropped blob";
        // Sent even if the blob could not be removed, since the record has already given the
        // content up.
        Q_EMIT contentDropped(domain, identifier);
    }
}

// Only passes the wish on. Success means the signal was emitted, not that anything was listed, and
// the container identifier is not checked.
std::optional<Error> DriveHost::signalEnumerator(const QString& domain, const QString& containerIdentifier)
{
    const std::optional<DomainRecord> record = m_store->domain(domain);
    if (!record || record->removing || !hosted(domain))
        return HostError::noSuchDomainError(domain);
    if (record->pause.disconnected)
        return Error::fileProvider(ErrorCode::domainDisabled);
    Q_EMIT enumerationRequested(domain, containerIdentifier);
    return std::nullopt;
}

std::optional<Error> DriveHost::signalErrorResolved(const QString& domain, const Error& error)
{
    std::optional<DomainRecord> record = m_store->domain(domain);
    if (!record || record->removing || !hosted(domain))
        return HostError::noSuchDomainError(domain);
    DomainPause pause = record->pause;
    // Each of these two errors lifts its own pause and leaves the other. Any other error changes
    // no pause but still goes on to the failures below.
    if (error.isFileProvider(ErrorCode::notAuthenticated))
        pause.notAuthenticated = false;
    if (error.isFileProvider(ErrorCode::insufficientQuota))
        pause.uploadsPaused = false;
    if (pause != record->pause) {
        if (!m_store->setPause(domain, pause))
            return storageError();
        Q_EMIT domainsChanged();
    }
    // Done whether or not a pause changed, because single items can wait on an error that never
    // paused the domain. Work is resumed after that, so listeners find the failures already dealt
    // with.
    m_store->resolveFailures(domain, error.domain, error.code, Clock::current().now());
    Q_EMIT workResumed(domain);
    return std::nullopt;
}

DomainProgress DriveHost::progress(const QString& domain) const
{
    HostedDomain* hostedDomain = hosted(domain);
    return hostedDomain ? hostedDomain->requests().progress() : DomainProgress{};
}

// Counted afresh from the store, so it can be ahead of the last number sent with
// pendingItemsChanged.
int DriveHost::pendingCount(const QString& domain) const { return m_store->pendingCount(domain); }

void DriveHost::scheduleProgress(const QString& domain)
{
    // Coalesced: a busy upload changes its progress with every chunk.
    static constexpr int kProgressIntervalMs = 250;
    // The timer is a named child of the host, one for each domain, found again by that name on
    // later calls.
    auto* timer = findChild<QTimer*>(QStringLiteral("progress:") + domain);
    if (timer) {
        if (!timer->isActive())
            timer->start();
        return;
    }
    timer = new QTimer(this);
    timer->setObjectName(QStringLiteral("progress:") + domain);
    timer->setSingleShot(true);
    timer->setInterval(kProgressIntervalMs);
    connect(timer, &QTimer::timeout, this, [this, domain] { Q_EMIT progressChanged(domain); });
    // The first change is told at once and the rest at the end of an interval. Changes at 10, 100
    // and 200 ms share the signal at 250 ms; one at 300 ms is told at 550 ms.
    Q_EMIT progressChanged(domain);
    timer->start();
}

// No ticket means the domain is not served, so nothing was recorded and there is nothing to end.
std::optional<RequestTracker::Ticket> DriveHost::beginRequest(const QString& domain, RequestKind kind, const QString& item,
                                                              std::shared_ptr<Progress> progress)
{
    HostedDomain* hostedDomain = hosted(domain);
    if (!hostedDomain)
        return std::nullopt;
    return hostedDomain->requests().begin(kind, item, std::move(progress));
}

// A request that finishes after its domain was removed gets false here, instead of reaching a
// tracker that no longer exists.
bool DriveHost::endRequest(const QString& domain, RequestTracker::Ticket ticket)
{
    HostedDomain* hostedDomain = hosted(domain);
    return hostedDomain && hostedDomain->requests().end(ticket);
}

// Applies the policy's plan for one failed request: first to the domain, then to the item, then to
// the pending count. The plan is returned so the caller can act on the same decision.
FailurePlan DriveHost::requestFailed(const QString& domain, const QString& item, RequestKind kind, const Error& error,
                                     bool cancelledByHost)
{
    using Effect = FailurePlan::ItemEffect;
    const std::optional<ReplicaItem> current = m_store->item(domain, item);
    // The failure being handled is counted in: an item with 2 recorded attempts is planned as its
    // third. An item the replica does not hold is planned as a first attempt.
    const FailurePlan plan = ErrorPolicy::plan(error, kind, current ? current->attempts + 1 : 1, cancelledByHost);
    const QDateTime now = Clock::current().now();

    if (plan.domain != FailurePlan::DomainEffect::None) {
        if (std::optional<DomainRecord> record = m_store->domain(domain)) {
            DomainPause pause = record->pause;
            if (plan.domain == FailurePlan::DomainEffect::PauseDomain)
                pause.notAuthenticated = true;
            else
                pause.uploadsPaused = true;
            // Only a real change of the pause is announced. When ten uploads fail because the user
            // is signed out, the first sets the pause and tells the user, and the other nine find
            // it set. The empty item marks an error of the whole domain.
            if (pause != record->pause && m_store->setPause(domain, pause)) {
                Q_EMIT domainsChanged();
                Q_EMIT errorOccurred(domain, QString(), error);
            }
        }
    }

    if (!current) {
        // The item left the replica while its request ran (the service
        // deleted what held it): nothing to record, nobody to tell.
        return plan;
    }
    // Only noted in the cases and acted on after the switch, so listeners see the item as the
    // store now holds it.
    bool tellUser = false;
    switch (plan.item) {
    // Recorded without a retry time: the item waits for signalErrorResolved, not for a clock.
    case Effect::RetryWhenResolved:
        m_store->recordFailure(domain, item, plan.failure, false, std::nullopt);
        break;
    // The plan's delay becomes a point in time, cut to whole milliseconds: 30 seconds gives now
    // plus 30000 ms.
    case Effect::RetryLater:
        m_store->recordFailure(domain, item, plan.failure, true,
                               now.addMSecs(std::chrono::duration_cast<std::chrono::milliseconds>(plan.delay).count()));
        break;
    case Effect::RetryNow:
        m_store->recordFailure(domain, item, plan.failure, false, now);
        break;
    case Effect::RemoveIfClean: {
        const auto applied = m_store->removeIfClean(domain, item);
        if (applied)
            dropContent(domain, applied->droppedContent);
        // The store can remove some of what the item holds and still keep the item, so the list of
        // removed items decides, not the success of the call.
        if (!applied || !applied->removedItems.contains(item)) {
            // Local changes are never dropped for the service's word.
            m_store->recordFailure(domain, item, plan.failure, false, std::nullopt);
            tellUser = true;
        }
        break;
    }
    case Effect::Forget: {
        // The flags go first, because removeIfClean would otherwise see local changes and keep the
        // item.
        m_store->clearFlags(domain, item, SyncFlag::PendingDelete | SyncFlag::DirtyContent | SyncFlag::DirtyMetadata);
        if (const auto applied = m_store->removeIfClean(domain, item))
            dropContent(domain, applied->droppedContent);
        break;
    }
    case Effect::MarkBlocked:
        m_store->recordFailure(domain, item, plan.failure, false, std::nullopt);
        tellUser = true;
        break;
    // The file stays in the replica as a local one. Being excluded also makes recoverUnsynced move
    // it out if the domain is ever removed.
    case Effect::Exclude:
        m_store->setExcluded(domain, item, true);
        m_store->recordFailure(domain, item, plan.failure, false, std::nullopt);
        tellUser = true;
        break;
    // The deletion is taken back: without PendingDelete the item is no longer waiting to be
    // deleted, and the user learns why.
    case Effect::RestoreDeleted:
        m_store->clearFlags(domain, item, SyncFlag::PendingDelete);
        m_store->recordFailure(domain, item, plan.failure, false, std::nullopt);
        tellUser = true;
        break;
    // Nothing is recorded for the item; only the pending count below is looked at again.
    case Effect::Drop:
        break;
    }
    if (tellUser)
        Q_EMIT errorOccurred(domain, item, error);
    notePendingChanged(domain);
    return plan;
}

void DriveHost::notePendingChanged(const QString& domain)
{
    if (!hosted(domain))
        return;
    // Counted at once, then at most once an interval: a copy of thousands
    // of files changes the count with every file, and a count reads every
    // row still to send.
    static constexpr int kPendingIntervalMs = 100;
    // The lookup puts in a null for a new domain, and the reference lets the timer made below fill
    // that same entry.
    QTimer*& timer = m_pendingTimers[domain];
    if (timer) {
        if (!timer->isActive())
            timer->start();
        return;
    }
    timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setInterval(kPendingIntervalMs);
    connect(timer, &QTimer::timeout, this, [this, domain] { countPending(domain); });
    // The first change is counted right away. Later ones only start the timer, if it is not
    // running, and share the count made when it fires.
    countPending(domain);
    timer->start();
}

void DriveHost::countPending(const QString& domain)
{
    // Checked again because the timer can fire after the domain was removed, and the lookup below
    // would bring back the entry that removeDomain erased.
    if (!hosted(domain))
        return;
    const int count = m_store->pendingCount(domain);
    int& last = m_pending[domain];
    if (count == last)
        return;
    // Updated before the signal, so a listener that leads back here compares with the new count
    // and does not emit it twice.
    last = count;
    Q_EMIT pendingItemsChanged(domain, count);
}

} // namespace nuvaro::platform::fp::host
