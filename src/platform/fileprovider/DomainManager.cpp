#include "platform/fileprovider/DomainManager.h"

#include "platform/fileprovider/DriveBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace nuvaro::platform::fp {
namespace {

ManagerReply replyFrom(const QDBusMessage& message)
{
    if (message.type() != QDBusMessage::ErrorMessage)
        return {};
    const QString name = message.errorName();
    if (name == QLatin1String(DriveBus::fileProviderError)) {
        const QStringList parts = message.errorMessage().split(QLatin1Char('\n'));
        Error error;
        error.domain = parts.value(0);
        error.code = parts.value(1).toLongLong();
        error.description = parts.mid(2).join(QLatin1Char('\n'));
        return {ManagerReply::Outcome::Failed, error};
    }
    // An unknown domain, a host that left the bus, or one that does not
    // answer: there is no manager to talk to.
    return {ManagerReply::Outcome::NoManager, {}};
}

void send(QDBusMessage call, DomainManager::Completion completion)
{
    QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(call);
    auto* watcher = new QDBusPendingCallWatcher(pending);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, completion = std::move(completion)] {
                         const ManagerReply reply = replyFrom(watcher->reply());
                         watcher->deleteLater();
                         if (completion)
                             completion(reply);
                     });
}

QDBusMessage method(const QString& name)
{
    return QDBusMessage::createMethodCall(DriveBus::serviceName(), QLatin1String(DriveBus::path),
                                          QLatin1String(DriveBus::interface), name);
}

} // namespace

QString DriveBus::serviceName()
{
    const QByteArray name = qgetenv("NUVARO_DRIVE_BUS_NAME");
    return name.isEmpty() ? QStringLiteral("com.corby.works.nuvarodesktop.Drive") : QString::fromUtf8(name);
}

std::optional<DomainManager> DomainManager::forDomain(const Domain& domain)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return std::nullopt;
    const auto owned = bus.interface()->isServiceRegistered(DriveBus::serviceName());
    if (!owned.isValid() || !owned.value())
        return std::nullopt;
    return DomainManager(domain);
}

void DomainManager::signalEnumerator(const QString& containerIdentifier, Completion completion) const
{
    QDBusMessage call = method(QStringLiteral("SignalEnumerator"));
    call << domain_.identifier << containerIdentifier;
    send(std::move(call), std::move(completion));
}

void DomainManager::signalErrorResolved(const Error& error, Completion completion) const
{
    QDBusMessage call = method(QStringLiteral("SignalErrorResolved"));
    call << domain_.identifier << error.domain << error.code;
    send(std::move(call), std::move(completion));
}

} // namespace nuvaro::platform::fp
