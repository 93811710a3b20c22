/*
 * Sends the application's requests to the drive host as asynchronous D-Bus calls and turns the
 * host's signals into Qt signals. A request builds its message with method(), appends its
 * arguments in wire order and passes it to a send helper. The reply goes through replyFrom(), and
 * through a reader when a value is expected, before the completion runs. DriveHostEvents handles
 * the opposite direction, with the same DriveBus names and decoders.
 */
#include "platform/fileprovider/DomainManager.h"

#include "platform/fileprovider/DriveBus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace nuvaro::platform::fp {
namespace {

ManagerReply replyFrom(const QDBusMessage& message)
{
    if (message.type() != QDBusMessage::ErrorMessage)
        return {};
    if (std::optional<Error> error = DriveBus::errorFrom(message))
        return {ManagerReply::Outcome::Failed, *error};
    // An unknown domain, a host that left the bus, or one that does not
    // answer: there is no manager to talk to.
    return {ManagerReply::Outcome::NoManager, {}};
}

// Sends `call` and hands the reply message to `finished` on this thread.
void send(QDBusMessage call, std::function<void(const QDBusMessage&)> finished)
{
    DriveBus::registerTypes();
    QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(call);
    // Has no parent, so the handler must delete it. It is both sender and context of the
    // connection, which therefore lives as long as it does.
    auto* watcher = new QDBusPendingCallWatcher(pending);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, finished = std::move(finished)] {
                         const QDBusMessage reply = watcher->reply();
                         watcher->deleteLater();
                         finished(reply);
                     });
}

void send(QDBusMessage call, DomainManager::Completion completion)
{
    // The lambda takes a QDBusMessage, so this picks the overload above and does not recurse. An
    // empty completion is allowed, and is tested for because calling an empty std::function
    // throws.
    send(std::move(call), [completion = std::move(completion)](const QDBusMessage& reply) {
        if (completion)
            completion(replyFrom(reply));
    });
}

// A call whose reply carries one value, read by `read` from the first
// argument.
template <typename T>
void sendForValue(QDBusMessage call, DomainManager::ValueCompletion<T> completion, std::function<T(const QVariant&)> read)
{
    send(std::move(call), [completion = std::move(completion), read = std::move(read)](const QDBusMessage& reply) {
        if (!completion)
            return;
        ManagerReply outcome = replyFrom(reply);
        // A success without arguments leaves nothing to read, and constFirst() needs a non-empty
        // list, so it is reported as NoManager.
        if (outcome.outcome == ManagerReply::Outcome::Done && reply.arguments().isEmpty())
            outcome = {ManagerReply::Outcome::NoManager, {}};
        // `read` runs only on Done. Otherwise the completion gets a default value, such as an
        // empty string from remove(), so it must look at the outcome before the value.
        completion(outcome, outcome.outcome == ManagerReply::Outcome::Done ? read(reply.arguments().constFirst()) : T{});
    });
}

QDBusMessage method(const QString& name)
{
    return QDBusMessage::createMethodCall(DriveBus::serviceName(), QLatin1String(DriveBus::path),
                                          QLatin1String(DriveBus::interface), name);
}

// A map in a reply can still be packed as a QDBusArgument, which has to be demarshalled first. A
// plain map goes through toMap(), where a value that does not convert gives an empty map.
QVariantMap mapArgument(const QVariant& value)
{
    if (value.canConvert<QDBusArgument>())
        return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
    return value.toMap();
}

} // namespace

// Blocks until the bus answers, unlike the requests. It checks only that the host's name has an
// owner now: whether the host knows `domain` shows in the reply to a later request.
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

void DomainManager::add(const Domain& domain, Completion completion)
{
    QDBusMessage call = method(QStringLiteral("AddDomain"));
    call << domain.identifier << domain.displayName;
    send(std::move(call), std::move(completion));
}

void DomainManager::remove(const Domain& domain, ValueCompletion<QString> completion)
{
    QDBusMessage call = method(QStringLiteral("RemoveDomain"));
    call << domain.identifier;
    sendForValue<QString>(std::move(call), std::move(completion), [](const QVariant& v) { return v.toString(); });
}

void DomainManager::listDomains(ValueCompletion<QList<DomainStatus>> completion)
{
    sendForValue<QList<DomainStatus>>(method(QStringLiteral("ListDomains")), std::move(completion), [](const QVariant& v) {
        QList<DomainStatus> statuses;
        // Being const selects the reading overloads of QDBusArgument; endArray() on a non-const
        // one is the writing call.
        const QDBusArgument argument = v.value<QDBusArgument>();
        argument.beginArray();
        while (!argument.atEnd()) {
            QVariantMap map;
            argument >> map;
            statuses << DriveBus::statusFromMap(map);
        }
        argument.endArray();
        return statuses;
    });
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
    // Two domains travel here: the drive domain first, then the error's own, which goes with the
    // code.
    call << domain_.identifier << error.domain << error.code;
    send(std::move(call), std::move(completion));
}

void DomainManager::disconnect(const QString& reason, bool temporary, Completion completion) const
{
    QDBusMessage call = method(QStringLiteral("DisconnectDomain"));
    call << domain_.identifier << reason << temporary;
    send(std::move(call), std::move(completion));
}

void DomainManager::reconnect(Completion completion) const
{
    QDBusMessage call = method(QStringLiteral("ReconnectDomain"));
    call << domain_.identifier;
    send(std::move(call), std::move(completion));
}

void DomainManager::userVisiblePath(const QString& itemIdentifier, ValueCompletion<QString> completion) const
{
    QDBusMessage call = method(QStringLiteral("UserVisiblePath"));
    call << domain_.identifier << itemIdentifier;
    sendForValue<QString>(std::move(call), std::move(completion), [](const QVariant& v) { return v.toString(); });
}

void DomainManager::evictItem(const QString& itemIdentifier, Completion completion) const
{
    QDBusMessage call = method(QStringLiteral("EvictItem"));
    call << domain_.identifier << itemIdentifier;
    send(std::move(call), std::move(completion));
}

void DomainManager::progress(ValueCompletion<DomainProgress> completion) const
{
    QDBusMessage call = method(QStringLiteral("GetProgress"));
    call << domain_.identifier;
    sendForValue<DomainProgress>(std::move(call), std::move(completion),
                                 [](const QVariant& v) { return DriveBus::progressFromMap(mapArgument(v)); });
}

DriveHostEvents::DriveHostEvents(QObject* parent) : QObject(parent)
{
    DriveBus::registerTypes();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    const QString service = DriveBus::serviceName();
    const QString path = QLatin1String(DriveBus::path);
    const QString interface = QLatin1String(DriveBus::interface);
    // These signatures are matched as text, so a renamed slot or changed argument type still
    // compiles and fails only at run time. Two signals are passed straight on; the other two need
    // a slot to decode their arguments. listening_ is true only when all four connects succeed.
    listening_ = bus.connect(service, path, interface, QStringLiteral("DomainsChanged"), this, SIGNAL(domainsChanged()))
        && bus.connect(service, path, interface, QStringLiteral("ProgressChanged"), this,
                       SLOT(onProgressChanged(QString, QVariantMap)))
        && bus.connect(service, path, interface, QStringLiteral("PendingItemsChanged"), this,
                       SIGNAL(pendingItemsChanged(QString, int)))
        && bus.connect(service, path, interface, QStringLiteral("ErrorOccurred"), this, SLOT(onErrorOccurred(QDBusMessage)));
}

// The slot's signature makes Qt unpack the map, so mapArgument() is not needed.
void DriveHostEvents::onProgressChanged(const QString& domain, const QVariantMap& progress)
{
    Q_EMIT progressChanged(domain, DriveBus::progressFromMap(progress));
}

// Takes the whole message so that DriveBus can decode the error from index 2 on; indexes 0 and 1
// are the domain and the item. An error that does not decode is dropped without a signal.
void DriveHostEvents::onErrorOccurred(const QDBusMessage& message)
{
    const QVariantList arguments = message.arguments();
    // Guards the at(0) and at(1) reads below.
    if (arguments.size() < 2)
        return;
    if (const std::optional<Error> error = DriveBus::errorFromArguments(arguments, 2))
        Q_EMIT errorOccurred(arguments.at(0).toString(), arguments.at(1).toString(), *error);
}

} // namespace nuvaro::platform::fp
