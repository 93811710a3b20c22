#pragma once

#include "platform/fileprovider/DomainStatus.h"
#include "platform/fileprovider/FileProviderError.h"

#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

class QDBusMessage;

namespace nuvaro::platform::fp {

// The drive host's D-Bus service on the session bus: the nuvaro-drive process
// owns the name and serves its domains there; the application talks to it
// through DomainManager and DriveHostEvents. Both sides share this contract.
//
// Interface com.corby.works.nuvarodesktop.Drive1 at `path`:
//   AddDomain(s identifier, s displayName)            our application only
//   RemoveDomain(s identifier) -> (s recoveryPath)    our application only
//   DisconnectDomain(s identifier, s reason, b temporary)   our application only
//   ReconnectDomain(s identifier)                     our application only
//   ListDomains() -> (aa{sv} domains)                 statusToMap() keys
//   SignalEnumerator(s identifier, s containerIdentifier)
//   SignalErrorResolved(s identifier, s errorDomain, x code)   our application only
//   UserVisiblePath(s identifier, s itemIdentifier) -> (s path)
//   EvictItem(s identifier, s itemIdentifier)         our application only
//   GetProgress(s identifier) -> (a{sv} progress)     progressToMap() keys
// Signals:
//   DomainsChanged()
//   ProgressChanged(s identifier, a{sv} progress)
//   PendingItemsChanged(s identifier, i count)
//   ErrorOccurred(s identifier, s itemIdentifier, s errorDomain, x code,
//                 s description, a{sv} userInfo)
//
// Failures come back as D-Bus errors: `noSuchDomainError` (the host does not
// serve that domain), or `fileProviderError` carrying the whole error as its
// arguments (s summary, s errorDomain, x code, s description, a{sv} userInfo)
// — everything the application shows or decides on.
struct DriveBus {
    static constexpr const char* path = "/com/corby/works/nuvarodesktop/Drive";
    static constexpr const char* interface = "com.corby.works.nuvarodesktop.Drive1";
    static constexpr const char* noSuchDomainError = "com.corby.works.nuvarodesktop.Drive1.Error.NoSuchDomain";
    static constexpr const char* fileProviderError = "com.corby.works.nuvarodesktop.Drive1.Error.FileProvider";

    // "com.corby.works.nuvarodesktop.Drive", or NUVARO_DRIVE_BUS_NAME (tests
    // give each process its own).
    static QString serviceName();

    // A ping of the process that owns `service`. The bus library answers it
    // itself, on its own thread: a host that is merely busy answers; one
    // whose threads are gone or stopped does not.
    static QDBusMessage peerPing(const QString& service);

    // Registers the container types of the interface with Qt D-Bus. Both
    // sides call it before their first call.
    static void registerTypes();

    // An error reply to `call` that carries `error` whole.
    static QDBusMessage errorReply(const QDBusMessage& call, const Error& error);
    // The error a reply carries; none for a reply that is no fileProviderError.
    static std::optional<Error> errorFrom(const QDBusMessage& reply);

    // The error as signal arguments (errorDomain, code, description,
    // userInfo), and back from `arguments` starting at `offset`.
    static QVariantList errorArguments(const Error& error);
    static std::optional<Error> errorFromArguments(const QVariantList& arguments, int offset);

    static QVariantMap statusToMap(const DomainStatus& status);
    static DomainStatus statusFromMap(const QVariantMap& map);
    static QVariantMap progressToMap(const DomainProgress& progress);
    static DomainProgress progressFromMap(const QVariantMap& map);
};

} // namespace nuvaro::platform::fp
