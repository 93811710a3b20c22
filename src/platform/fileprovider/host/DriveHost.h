#pragma once

#include "platform/Result.h"
#include "platform/fileprovider/Domain.h"
#include "platform/fileprovider/FileProviderError.h"
#include "platform/fileprovider/ReplicatedExtension.h"
#include "platform/fileprovider/host/ErrorPolicy.h"
#include "platform/fileprovider/host/ReplicaFiles.h"
#include "platform/fileprovider/host/ReplicaStore.h"
#include "platform/fileprovider/host/RequestTracker.h"

#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QTimer;

namespace nuvaro::platform::fp::host {

class HostedDomain;

// Errors of the host itself (not of the extension).
struct HostError {
    static constexpr const char* domain = "NuvaroDriveHostErrorDomain";
    // The host serves no domain with that identifier.
    static constexpr qint64 noSuchDomain = 1;

    static Error noSuchDomainError(const QString& identifier);
    static bool isNoSuchDomain(const Error& error) { return error.is(domain, noSuchDomain); }
};

// The drive host: the domains this process serves, their replicas, and what
// the application and the extension ask of them. One per process, on the
// main thread; the D-Bus service (DriveBusService) and the extension's
// managers (fp::Manager::forDomain) are its two faces.
//
// Every domain it serves has its manager installed from open() on; a domain
// whose removal was interrupted is removed at open(). Unsynced local data is
// never deleted: removal moves it to a recovery folder first.
class DriveHost : public QObject {
    Q_OBJECT
public:
    struct Options {
        // The host's private data folder (ReplicaFiles).
        QString dataPath = ReplicaFiles::defaultDataPath();
        // Where domains' folders show: "<mountParent>/<display name>".
        QString mountParent;
        // Makes the extension of a domain the host serves. With it, each
        // domain shows as a FUSE mount at its mount path, served through its
        // extension; without it, only the replica is kept (no mount).
        std::function<std::shared_ptr<ReplicatedExtension>(const Domain&)> extensionFor = nullptr;
        // The signed-in user, empty when none is known (see followUser()).
        QString userId{};
    };

    static std::unique_ptr<DriveHost> open(const Options& options, QString* error = nullptr);
    ~DriveHost() override;

    // -- What the application asks (over D-Bus) ---------------------------

    // Adds `domain` (a valid key as identifier) or, when it exists, keeps it
    // as it is.
    std::optional<Error> addDomain(const Domain& domain);

    struct Removal {
        // The folder that received the domain's unsynced files; empty when
        // there were none.
        QString recoveryPath;
        int recoveredFiles = 0;
    };
    // Removes the domain: its requests are cancelled, unsynced files move to
    // a recovery folder, then the replica and its files go.
    Result<Removal, Error> removeDomain(const QString& identifier);

    // Stops syncing the domain until reconnect(), with the reason the user
    // sees. It survives a restart of the host, temporary or not: only the
    // application lifts it.
    std::optional<Error> disconnect(const QString& identifier, const QString& reason, bool temporary);
    std::optional<Error> reconnect(const QString& identifier);

    std::vector<DomainRecord> domains() const;

    // The signed-in user changed. A domain serves one user: the first user
    // it serves binds it, and a domain bound to another user is never served
    // to this one. It is removed (its unsynced files moved to a recovery
    // folder) and added again empty. An empty id (signed out) changes
    // nothing.
    void followUser(const QString& userId);

    // Where the item shows on this machine (the root container: the
    // domain's folder).
    Result<QString, Error> userVisiblePath(const QString& domain, const QString& itemIdentifier) const;

    // See fp::Manager::evictItem.
    std::optional<Error> evict(const QString& domain, const QString& itemIdentifier);
    std::optional<Error> signalEnumerator(const QString& domain, const QString& containerIdentifier);
    std::optional<Error> signalErrorResolved(const QString& domain, const Error& error);

    DomainProgress progress(const QString& domain) const;
    int pendingCount(const QString& domain) const;

    // -- What the sync engine uses ------------------------------------------

    ReplicaStore& store() { return *m_store; }
    const ReplicaFiles& files() const { return m_files; }

    // Tracks a request made of the extension for `domain` (progress and
    // cancellation by the host); none for an unknown domain.
    std::optional<RequestTracker::Ticket> beginRequest(const QString& domain, RequestKind kind, const QString& item,
                                                       std::shared_ptr<Progress> progress);
    // True when the host cancelled the request.
    bool endRequest(const QString& domain, RequestTracker::Ticket ticket);

    // Applies the error policy to a failed request on `item` and returns the
    // plan it followed.
    FailurePlan requestFailed(const QString& domain, const QString& item, RequestKind kind, const Error& error,
                              bool cancelledByHost);

    // The service deleted the item (it answered a change with no item and
    // no error): it leaves the replica with everything in it. Files the
    // service never saw (new, edited, excluded) move to a recovery folder
    // first, as at a domain's removal.
    Result<Removal, Error> dropDeletedOnService(const QString& domain, const QString& identifier);

    // Tells listeners when the domain's count of items waiting to sync
    // changed (call after changing flags in the store): at once, or for a
    // burst of changes within a tenth of a second of the last count.
    void notePendingChanged(const QString& domain);
    // Removes the blobs of items the record no longer holds bytes for, and
    // tells contentDropped for each.
    void dropContent(const QString& domain, const QStringList& identifiers);

Q_SIGNALS:
    // A domain was added or removed, or its pause changed.
    void domainsChanged();
    // The domain's upload progress changed (at most a few times a second).
    void progressChanged(const QString& domain);
    void pendingItemsChanged(const QString& domain, int count);
    // A failure the user may need to know about: the domain paused (no
    // item), or an item marked with a reason, excluded or restored.
    void errorOccurred(const QString& domain, const QString& itemIdentifier, const nuvaro::platform::fp::Error& error);
    // The application or the extension asked for a new enumeration.
    void enumerationRequested(const QString& domain, const QString& containerIdentifier);
    // Parked work of the domain may go on (reconnected, or an error resolved).
    void workResumed(const QString& domain);
    // An item is about to be evicted (emitted on the calling thread, before
    // the replica is asked): bytes still on their way to the disk are
    // recorded first, so that eviction finds and drops them.
    void aboutToEvict(const QString& domain, const QString& itemIdentifier);
    // An item's bytes were dropped (evicted, or replaced on the service).
    void contentDropped(const QString& domain, const QString& itemIdentifier);

private:
    DriveHost(Options options, std::unique_ptr<ReplicaStore> store);

    void serve(const DomainRecord& record);
    // True when the domain may serve the current user (binding it when it
    // serves nobody yet).
    bool belongsToUser(const QString& identifier);
    // Removes a domain of another user and adds it again for this one.
    std::optional<Error> resetForUser(const Domain& domain);
    HostedDomain* hosted(const QString& identifier) const;
    QString chooseMountPath(const Domain& domain) const;
    std::optional<QString> relativePath(const QString& domain, const ReplicaItem& item,
                                        const std::map<QString, ReplicaItem>& byId) const;
    Result<Removal, Error> finishRemoval(const QString& identifier);
    // Moves the unsynced files among `items` below a recovery folder of the
    // domain (made when the first one comes), keeping their paths.
    bool recoverUnsynced(const QString& domain, const std::vector<ReplicaItem>& items,
                         const std::map<QString, ReplicaItem>& byId, Removal& removal);
    void scheduleProgress(const QString& domain);

    Options m_options;
    ReplicaFiles m_files;
    std::unique_ptr<ReplicaStore> m_store;
    std::map<QString, std::shared_ptr<HostedDomain>> m_domains;
    // The mounted domains: their extension, file system and mount, taken
    // down in the reverse order.
    struct Mounted;
    std::map<QString, std::unique_ptr<Mounted>> m_mounts;
    void mountDomain(const DomainRecord& record);
    std::map<QString, int> m_pending;
    // Per domain, the wait before its pending items are counted again.
    std::map<QString, QTimer*> m_pendingTimers;
    void countPending(const QString& domain);
    QString m_user;
};

} // namespace nuvaro::platform::fp::host
