/*
 * Puts a DriveHost on D-Bus: bus calls become calls on the host, and the host's signals go out
 * again as bus signals. A slot that changes domains, evicts an item or reports an error resolved
 * first asks refusedCaller(), then hands the host's result to failed(), which sends an error reply
 * if there is one. registerOn() has to succeed before callers can reach the object by its service
 * name; it also sets the connection that emitError() sends on.
 */
#include "platform/fileprovider/host/DriveBusService.h"

#include "platform/fileprovider/DriveBus.h"
#include "platform/fileprovider/host/DriveHost.h"

#include <QDBusConnectionInterface>

#include <cerrno>

namespace nuvaro::platform::fp::host {

// QDBusConnection has no default constructor, so m_bus starts as a connection by a name and is
// replaced in registerOn().
DriveBusService::DriveBusService(DriveHost& host, BusCallerCheck callers, QObject* parent)
    : QObject(parent), m_host(host), m_callers(std::move(callers)), m_bus(QStringLiteral("unconnected"))
{
    // QtDBus can only marshal custom types that were registered with it, so this comes before the
    // object is exported.
    DriveBus::registerTypes();
    connect(&m_host, &DriveHost::domainsChanged, this, &DriveBusService::DomainsChanged);
    connect(&m_host, &DriveHost::progressChanged, this,
            [this](const QString& domain) { Q_EMIT ProgressChanged(domain, DriveBus::progressToMap(m_host.progress(domain))); });
    connect(&m_host, &DriveHost::pendingItemsChanged, this, &DriveBusService::PendingItemsChanged);
    connect(&m_host, &DriveHost::errorOccurred, this, &DriveBusService::emitError);
}

// The object is exported before the name is taken, so whoever sees the name appear finds the
// object already there. If the name is refused, the export is undone.
bool DriveBusService::registerOn(QDBusConnection bus, const QString& serviceName)
{
    m_bus = bus;
    if (!bus.isConnected()
        || !bus.registerObject(QLatin1String(DriveBus::path), this, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals))
        return false;
    // Never two hosts: a second one would serve the same replica twice.
    const auto reply = bus.interface()->registerService(serviceName, QDBusConnectionInterface::DontQueueService,
                                                        QDBusConnectionInterface::DontAllowReplacement);
    // A valid reply is not yet a success: with DontQueueService a taken name comes back as a valid
    // reply with a value other than ServiceRegistered.
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        bus.unregisterObject(QLatin1String(DriveBus::path));
        return false;
    }
    return true;
}

bool DriveBusService::failed(const std::optional<Error>& error)
{
    if (!error)
        return false;
    // Tells QtDBus not to send the slot's return value as the reply. The call is answered by the
    // error sent below, so the empty value a slot returns after failed() never reaches the caller.
    setDelayedReply(true);
    if (HostError::isNoSuchDomain(*error))
        connection().send(message().createErrorReply(QLatin1String(DriveBus::noSuchDomainError), error->description));
    else
        connection().send(DriveBus::errorReply(message(), *error));
    return true;
}

// Built by hand, since ErrorOccurred is not among the class's signals: its arguments are the
// domain and the item, followed by the list errorArguments() makes of the error.
void DriveBusService::emitError(const QString& domain, const QString& item, const Error& error)
{
    QDBusMessage signal = QDBusMessage::createSignal(QLatin1String(DriveBus::path), QLatin1String(DriveBus::interface),
                                                     QStringLiteral("ErrorOccurred"));
    signal.setArguments(QVariantList{domain, item} + DriveBus::errorArguments(error));
    m_bus.send(signal);
}

bool DriveBusService::refusedCaller()
{
    if (m_callers.isTrusted(connection(), message().service()))
        return false;
    // Answers the call itself through failed(), so a slot that gets true must return without
    // touching the host or replying again.
    failed(Error(QString::fromLatin1(ErrorDomain::posix), EPERM, QStringLiteral("only Nuvaro Desktop may change the drive's domains")));
    return true;
}

void DriveBusService::AddDomain(const QString& identifier, const QString& displayName)
{
    if (!refusedCaller())
        failed(m_host.addDomain({identifier, displayName}));
}

QString DriveBusService::RemoveDomain(const QString& identifier)
{
    if (refusedCaller())
        return {};
    // The result holds either the removal or an error; value() is read only after ok() said yes.
    const auto removal = m_host.removeDomain(identifier);
    if (!removal.ok()) {
        failed(removal.error());
        return {};
    }
    return removal.value().recoveryPath;
}

void DriveBusService::DisconnectDomain(const QString& identifier, const QString& reason, bool temporary)
{
    if (!refusedCaller())
        failed(m_host.disconnect(identifier, reason, temporary));
}

void DriveBusService::ReconnectDomain(const QString& identifier)
{
    if (!refusedCaller())
        failed(m_host.reconnect(identifier));
}

QList<QVariantMap> DriveBusService::ListDomains()
{
    QList<QVariantMap> list;
    for (const DomainRecord& record : m_host.domains()) {
        DomainStatus status;
        status.domain = record.domain;
        status.connected = !record.pause.disconnected;
        status.disconnectReason = record.pause.disconnectReason;
        status.disconnectTemporary = record.pause.disconnectTemporary;
        status.notAuthenticated = record.pause.notAuthenticated;
        status.uploadsPaused = record.pause.uploadsPaused;
        status.mountPath = record.mountPath;
        status.pendingItems = m_host.pendingCount(record.domain.identifier);
        list << DriveBus::statusToMap(status);
    }
    return list;
}

void DriveBusService::SignalEnumerator(const QString& identifier, const QString& containerIdentifier)
{
    failed(m_host.signalEnumerator(identifier, containerIdentifier));
}

void DriveBusService::SignalErrorResolved(const QString& identifier, const QString& errorDomain, qlonglong code)
{
    if (!refusedCaller())
        failed(m_host.signalErrorResolved(identifier, Error(errorDomain, code)));
}

QString DriveBusService::UserVisiblePath(const QString& identifier, const QString& itemIdentifier)
{
    const auto path = m_host.userVisiblePath(identifier, itemIdentifier);
    if (!path.ok()) {
        failed(path.error());
        return {};
    }
    return path.value();
}

void DriveBusService::EvictItem(const QString& identifier, const QString& itemIdentifier)
{
    if (!refusedCaller())
        failed(m_host.evict(identifier, itemIdentifier));
}

QVariantMap DriveBusService::GetProgress(const QString& identifier)
{
    // A domain whose removal is still running is answered as if it did not exist, though the store
    // still has its record.
    const std::optional<DomainRecord> record = m_host.store().domain(identifier);
    if (!record || record->removing) {
        failed(HostError::noSuchDomainError(identifier));
        return {};
    }
    return DriveBus::progressToMap(m_host.progress(identifier));
}

} // namespace nuvaro::platform::fp::host
