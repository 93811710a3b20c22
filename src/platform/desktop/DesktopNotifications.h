#pragma once

#include "platform/Result.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace nuvaro::platform {

// One button of a notification. The key "default" is the click on the
// notification itself (servers show no button for it).
struct NotificationAction {
    QString key;
    QString label;
};

// What a notification shows. Posting again with the same identifier replaces
// the earlier notification of that identifier.
struct Notification {
    QString identifier;                 // ours; never shown
    QString title;                      // the server's summary
    QString body;                       // plain text (escaped for servers that read markup)
    QList<NotificationAction> actions;  // in order
    QString category;                   // freedesktop category hint, e.g. "im.received"; none when empty
    bool sound = false;                 // the theme's message sound, or explicitly silent
    QString icon;                       // an icon-theme name or an absolute file path; none when empty
};

// The answer to notify(): the server's id for the notification, or an error
// message.
using NotifyResult = Result<uint, QString>;

class NotifyGate;

// A client of the freedesktop notification server (org.freedesktop.Notifications
// on the session bus), under the application name kAppName. It maps our
// identifiers to the server's ids and reports clicks and closes of the
// notifications it posted; events for other clients' ids are ignored.
// Coroutines must finish before the object is destroyed. Main thread only.
class DesktopNotifications : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kAppName = "Nuvaro Desktop";

    // Why the server closed a notification (the reason of closed()).
    enum CloseReason { Expired = 1, DismissedByUser = 2, ClosedByCall = 3, Undefined = 4 };

    explicit DesktopNotifications(QObject* parent = nullptr);
    ~DesktopNotifications() override;

    // The server's capabilities ("actions", "body", "sound"...); empty when
    // there is no server.
    QCoro::Task<QStringList> capabilities();

    // Shows the notification, replacing the one shown earlier with the same
    // identifier. Calls for one identifier are sent one after the other, so a
    // quick succession still leaves one notification. An error when there is
    // no session bus or no notification server.
    QCoro::Task<NotifyResult> notify(Notification notification);

    // Closes the notification of `identifier` (the server then reports
    // closed() with ClosedByCall). False when it is not shown or the server
    // refused.
    QCoro::Task<bool> remove(QString identifier);

    // Whether a notification of `identifier` is shown as far as we know.
    bool isShown(const QString& identifier) const { return serverIds_.contains(identifier); }

Q_SIGNALS:
    // The user chose `actionKey` ("default" for a click) on our notification.
    void actionInvoked(const QString& identifier, const QString& actionKey);
    // Our notification is gone; `reason` is a CloseReason. Also reported
    // with Undefined for every shown notification when the server goes away.
    void closed(const QString& identifier, int reason);

private Q_SLOTS:
    void onActionInvoked(uint serverId, const QString& actionKey);
    void onNotificationClosed(uint serverId, uint reason);
    void onServerChanged();

private:
    void forget(const QString& identifier);

    QHash<QString, uint> serverIds_;   // identifier -> server id
    QHash<uint, QString> identifiers_; // server id -> identifier
    QSet<QString> inFlight_;           // identifiers with a Notify call pending
    std::optional<bool> bodyMarkup_;   // the server reads markup in bodies; unknown until asked
    std::unique_ptr<NotifyGate> gate_; // wakes callers waiting for an identifier
};

} // namespace nuvaro::platform
