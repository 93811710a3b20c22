#pragma once

#include "platform/fileprovider/Domain.h"
#include "platform/fileprovider/FileProviderError.h"
#include "platform/fileprovider/Item.h"
#include "platform/fileprovider/Page.h"

#include <QDateTime>
#include <QFlags>
#include <QString>

#include <optional>

namespace nuvaro::platform::fp::host {

// Local changes an item carries that the service has not seen yet.
enum class SyncFlag : unsigned {
    DirtyContent = 1u << 0,  // its bytes changed locally
    DirtyMetadata = 1u << 1, // its name or folder changed locally
    PendingCreate = 1u << 2, // made locally, not on the service yet
    PendingDelete = 1u << 3, // deleted locally, not on the service yet
    // With DirtyMetadata: which of its fields changed.
    NameChanged = 1u << 4,
    ParentChanged = 1u << 5,
};
Q_DECLARE_FLAGS(SyncFlags, SyncFlag)
Q_DECLARE_OPERATORS_FOR_FLAGS(SyncFlags)

// The last failure of an item's request, until a request succeeds.
struct ItemFailure {
    QString errorDomain;
    qint64 code = 0;
    // The text shown as the item's reason.
    QString reason;
    // True when the host waits for the user or the service (a name collision,
    // cannot-synchronize); false when it retries on its own.
    bool blocking = false;

    bool operator==(const ItemFailure&) const = default;
};

// One item of a domain's replica.
struct ReplicaItem {
    // The properties as last known: the service's, or the local ones of an
    // item with local changes.
    Item item;
    // Stable for the item's life in the replica; the root container's is 1.
    quint64 inode = 0;
    // The name the item has on this machine (the service's name, unless it
    // cannot be a path component here).
    QString localName;
    // Its bytes are in the content store.
    bool materialised = false;
    SyncFlags flags;
    // Excluded from sync: it stays local and is never sent.
    bool excluded = false;
    // The version the item had when it became dirty; an edit is sent with it.
    std::optional<ItemVersion> baseVersion;
    std::optional<ItemFailure> failure;
    // Failed attempts of its current request, and when to try again.
    int attempts = 0;
    std::optional<QDateTime> retryAt;
    int openCount = 0;
    std::optional<QDateTime> lastUsed;
    // A folder whose children were listed to the end.
    bool childrenEnumerated = false;

    bool isClean() const { return !flags; }
    // Made here and never accepted by the service.
    bool neverUploaded() const
    {
        return flags.testFlag(SyncFlag::PendingCreate)
            || item.itemVersion.contentVersion == ItemVersion::beforeFirstSyncComponent();
    }
};

// Why the host does not sync a domain right now. Each reason lasts until it
// is lifted: the user's disconnection by reconnect, the other two by the
// application signalling their error resolved.
struct DomainPause {
    // Disconnected by the user (or the application on the user's behalf).
    bool disconnected = false;
    QString disconnectReason;
    bool disconnectTemporary = false;
    // The service refused the session: nothing is sent.
    bool notAuthenticated = false;
    // The quota is full: downloads go on, uploads wait.
    bool uploadsPaused = false;

    bool operator==(const DomainPause&) const = default;
};

// One domain the host serves.
struct DomainRecord {
    Domain domain;
    // Where the domain's files show on this machine.
    QString mountPath;
    std::optional<SyncAnchor> anchor;
    DomainPause pause;
    std::optional<QString> boundUserId;
    // Its removal began and has not finished (it resumes at the next start).
    bool removing = false;
};

} // namespace nuvaro::platform::fp::host
