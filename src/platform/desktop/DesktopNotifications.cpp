/*
 * Posts notifications over the session bus and translates the server's signals back to the
 * caller's identifiers. Two hashes, each the inverse of the other, hold that mapping and are
 * changed together. notify() learns once whether bodies are markup, waits its turn for the
 * identifier, sends the call and records the server's id. A close signal drops the pair, and a
 * change of server drops them all together with the markup answer. The coroutines suspend while
 * they wait, so the hashes can change across each co_await.
 */
#include "platform/desktop/DesktopNotifications.h"

#include "platform/AppIdentity.h"
#include "platform/SystemLog.h"

#include <QCoroDBusPendingCall>
#include <QCoroSignal>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QUrl>
#include <QVariantMap>

namespace nuvaro::platform {

// Woken when a Notify call finishes, so the next call for the same identifier
// can use the server id the first one got.
class NotifyGate : public QObject {
    Q_OBJECT

Q_SIGNALS:
    // Carries no identifier: it wakes the waiters of all identifiers, and each checks for itself
    // whether its turn has come.
    void opened();
};

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
constexpr int kCallTimeoutMs = 10000;
// The freedesktop sound theme's sound for an incoming message.
const QString kMessageSound = QStringLiteral("message-new-instant");

SystemLogger logger()
{
    return SystemLogger(AppIdentity::bundleIdentifier(), QStringLiteral("notifications"));
}

QDBusMessage call(const QString& method)
{
    return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

// Words an error reply for the log and for notify()'s failure result. ServiceUnknown gets its own
// text, as it means that nobody owns the name.
QString describe(const QDBusMessage& reply)
{
    if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown"))
        return QStringLiteral("no notification server (%1) on the session bus").arg(kService);
    return QStringLiteral("the notification server answered %1: %2").arg(reply.errorName(), reply.errorMessage());
}

QString iconArgument(const QString& icon)
{
    if (icon.isEmpty())
        return {};
    return QDir::isAbsolutePath(icon) ? QUrl::fromLocalFile(icon).toString() : icon;
}

} // namespace

DesktopNotifications::DesktopNotifications(QObject* parent)
    : QObject(parent)
    , gate_(std::make_unique<NotifyGate>())
{
    // Without a bus there is nothing to subscribe to here; the methods that send calls check the
    // connection again for themselves.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // Naming the service makes QtDBus accept these signals only from the
    // server's connection.
    bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                SLOT(onActionInvoked(uint, QString)));
    // The slot's parameter types have to match the signal's, here two unsigned integers, or QtDBus
    // does not deliver it.
    bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                SLOT(onNotificationClosed(uint, uint)));
    // A new server knows nothing of the old one's ids.
    auto* watcher = new QDBusServiceWatcher(kService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    // An owner change covers a server starting, stopping or being replaced. On a first start the
    // hashes are empty, so no closed() follows.
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &DesktopNotifications::onServerChanged);
}

// Defined here because the header only declares NotifyGate, and unique_ptr needs the complete type
// to delete it.
DesktopNotifications::~DesktopNotifications() = default;

// A failure gives an empty list as well, which notify() takes as "still unknown" rather than as
// "no markup".
QCoro::Task<QStringList> DesktopNotifications::capabilities()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return QStringList{};
    const QDBusPendingCall pending = bus.asyncCall(call(QStringLiteral("GetCapabilities")), kCallTimeoutMs);
    const QDBusMessage reply = co_await pending;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        logger().error(QStringLiteral("notifications: capabilities: %1").arg(describe(reply)));
        co_return QStringList{};
    }
    co_return reply.arguments().constFirst().toStringList();
}

// The notification is taken by value so that the coroutine owns it across its suspensions,
// whatever the caller does with its own.
QCoro::Task<NotifyResult> DesktopNotifications::notify(Notification notification)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return NotifyResult::failure(QStringLiteral("no session bus for notifications"));

    // Asked until a server gives a non-empty answer, then remembered until the server changes.
    // While it is unknown the body goes out as it is; with markup, "a < b" is sent as "a &lt; b".
    if (!bodyMarkup_) {
        const QStringList capabilities = co_await this->capabilities();
        if (!capabilities.isEmpty())
            bodyMarkup_ = capabilities.contains(QStringLiteral("body-markup"));
    }
    // A server that reads markup gets the body escaped: it is text, never markup.
    const QString body = bodyMarkup_.value_or(false) ? notification.body.toHtmlEscaped() : notification.body;

    const QString identifier = notification.identifier;
    // Has to be a loop: if two calls wait for "chat", both are woken, the first one marks "chat"
    // as in flight again and the second must go back to waiting. Nothing suspends between the last
    // test and the insert, so only one call gets through.
    while (inFlight_.contains(identifier))
        co_await qCoro(gate_.get(), &NotifyGate::opened);
    inFlight_.insert(identifier);

    // The server expects one flat list of alternating keys and labels: "default", "Open", "reply",
    // "Reply" for two actions.
    QStringList actions;
    for (const NotificationAction& action : std::as_const(notification.actions))
        actions << action.key << action.label;
    QVariantMap hints;
    if (!notification.category.isEmpty())
        hints.insert(QStringLiteral("category"), notification.category);
    if (notification.sound)
        hints.insert(QStringLiteral("sound-name"), kMessageSound);
    else
        hints.insert(QStringLiteral("suppress-sound"), true);

    QDBusMessage message = call(QStringLiteral("Notify"));
    // The arguments follow the order of Notify's signature. The id is looked up only now, after
    // the wait, so that it is the one the previous call received; 0 means there is nothing to
    // replace.
    message << QString::fromLatin1(kAppName) << serverIds_.value(identifier, 0u)
            << iconArgument(notification.icon) << notification.title << body << actions << hints
            << int(-1); // the server's default expiry
    const QDBusPendingCall pending = bus.asyncCall(message, kCallTimeoutMs);
    const QDBusMessage reply = co_await pending;

    const bool answered = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty();
    const uint serverId = answered ? reply.arguments().constFirst().toUInt() : 0;
    const QString error = answered ? QString() : describe(reply);
    if (answered) {
        // The server may hand out a new id (the earlier one was gone already).
        forget(identifier);
        // If id 7 was replaced by 9, forget() has already dropped 7, so a late close of 7 cannot
        // be reported as a close of the new notification.
        serverIds_.insert(identifier, serverId);
        identifiers_.insert(serverId, identifier);
    } else {
        // The hashes stay as they were, so a notification shown earlier under this identifier can
        // still be removed.
        logger().error(QStringLiteral("notifications: notify: %1").arg(error));
    }
    // Only now may the next call for this identifier go (it resumes inside
    // the emit and needs the server id).
    inFlight_.remove(identifier);
    Q_EMIT gate_->opened();
    // Built from locals, so a waiter that changed the hashes during the emit does not affect this
    // result.
    co_return answered ? NotifyResult::success(serverId) : NotifyResult::failure(error);
}

// Only asks the server to close. The mapping stays, and isShown() remains true, until
// NotificationClosed arrives and onNotificationClosed drops it.
QCoro::Task<bool> DesktopNotifications::remove(QString identifier)
{
    const auto it = serverIds_.constFind(identifier);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (it == serverIds_.constEnd() || !bus.isConnected())
        co_return false;
    QDBusMessage message = call(QStringLiteral("CloseNotification"));
    // The iterator is used for the last time before the suspension; a signal handled meanwhile
    // could invalidate it.
    message << it.value();
    const QDBusPendingCall pending = bus.asyncCall(message, kCallTimeoutMs);
    const QDBusMessage reply = co_await pending;
    if (reply.type() != QDBusMessage::ReplyMessage) {
        logger().error(QStringLiteral("notifications: remove: %1").arg(describe(reply)));
        co_return false;
    }
    co_return true;
}

void DesktopNotifications::onActionInvoked(uint serverId, const QString& actionKey)
{
    const auto it = identifiers_.constFind(serverId);
    if (it != identifiers_.constEnd())
        Q_EMIT actionInvoked(it.value(), actionKey);
}

void DesktopNotifications::onNotificationClosed(uint serverId, uint reason)
{
    const auto it = identifiers_.constFind(serverId);
    if (it == identifiers_.constEnd())
        return;
    // A copy, because forget() erases the hash entry this text lives in. Forgetting before the
    // emit lets a receiver see isShown() as false and post again at once.
    const QString identifier = it.value();
    forget(identifier);
    Q_EMIT closed(identifier, int(reason));
}

void DesktopNotifications::onServerChanged()
{
    // The identifiers are copied and all state is cleared before the first emit, so receivers find
    // no ids of the former server and may call notify() from their slot.
    const QList<QString> shown = serverIds_.keys();
    bodyMarkup_.reset();
    serverIds_.clear();
    identifiers_.clear();
    for (const QString& identifier : shown)
        Q_EMIT closed(identifier, Undefined);
}

// Drops both directions of one mapping and does nothing for an unknown identifier. `identifier`
// must not refer to the text stored in identifiers_, since that entry is removed first.
void DesktopNotifications::forget(const QString& identifier)
{
    const auto it = serverIds_.constFind(identifier);
    if (it == serverIds_.constEnd())
        return;
    identifiers_.remove(it.value());
    serverIds_.erase(it);
}

} // namespace nuvaro::platform

#include "DesktopNotifications.moc"
