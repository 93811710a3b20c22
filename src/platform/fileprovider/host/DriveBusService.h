#pragma once

#include "platform/fileprovider/host/BusCallerCheck.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QVariantMap>

namespace nuvaro::platform::fp {
struct Error;
}

namespace nuvaro::platform::fp::host {

class DriveHost;

// The drive host's D-Bus service for the application (the interface in
// DriveBus.h). Every request is answered at once from the host; failures go
// back as DriveBus errors. Calls that change something (add, remove,
// disconnect, reconnect, evict, error resolved) are taken only from callers
// that `callers` trusts; anyone else gets an access-denied error and nothing
// changes. Listings, progress, paths and enumeration signals are open to
// any caller: they change no data.
class DriveBusService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.corby.works.nuvarodesktop.Drive1")
public:
    DriveBusService(DriveHost& host, BusCallerCheck callers, QObject* parent = nullptr);

    // Exports the service on `bus` and takes `serviceName` there. False when
    // the name has another owner (another drive host runs) or the bus
    // refuses.
    bool registerOn(QDBusConnection bus, const QString& serviceName);

public Q_SLOTS:
    void AddDomain(const QString& identifier, const QString& displayName);
    QString RemoveDomain(const QString& identifier);
    void DisconnectDomain(const QString& identifier, const QString& reason, bool temporary);
    void ReconnectDomain(const QString& identifier);
    QList<QVariantMap> ListDomains();
    void SignalEnumerator(const QString& identifier, const QString& containerIdentifier);
    void SignalErrorResolved(const QString& identifier, const QString& errorDomain, qlonglong code);
    QString UserVisiblePath(const QString& identifier, const QString& itemIdentifier);
    void EvictItem(const QString& identifier, const QString& itemIdentifier);
    QVariantMap GetProgress(const QString& identifier);

Q_SIGNALS:
    void DomainsChanged();
    void ProgressChanged(const QString& identifier, const QVariantMap& progress);
    void PendingItemsChanged(const QString& identifier, int count);

private:
    // Sends the error reply for `error` (unless none) and says whether it did.
    bool failed(const std::optional<Error>& error);
    // Refuses the call (EPERM) unless its caller is trusted; true when it did.
    bool refusedCaller();
    void emitError(const QString& domain, const QString& item, const Error& error);

    DriveHost& m_host;
    BusCallerCheck m_callers;
    QDBusConnection m_bus;
};

} // namespace nuvaro::platform::fp::host
