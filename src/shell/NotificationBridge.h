#pragma once

#include "shell/ContentController.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QWebEnginePage;

namespace nuvaro::platform {
class DesktopNotifications;
}

namespace nuvaro::shell {

// Web notifications of the service's pages as desktop notifications. A
// document-start script replaces the page's Notification with one that sends
// everything to the "nuvaroNotify" handler (with replies); this object shows
// them through the freedesktop notification server, replaces one by its tag,
// and hands a click back to the page that made it (or, with that page gone,
// to onActivate with the link the notification carried).
//
// Only the main frame of an https document on notifyOrigins() is heard;
// anything else is answered "refused", an unknown op "unknown op", and a
// message that arrives after the bridge is gone "gone". Linux asks nobody
// for notification rights: the permission is "granted" while a notification
// server answers on the session bus and "denied" while none does. Main
// thread only.
class NotificationBridge : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kHandlerName = "nuvaroNotify";
    // Longest texts, in user-perceived characters (grapheme clusters).
    static constexpr int kMaxTitle = 256;
    static constexpr int kMaxBody = 2048;
    static constexpr int kMaxTag = 128;

    // The origins whose pages may use the bridge: the web app's and the call
    // pages' (origins::call()), https, whole origins.
    static QList<QUrl> notifyOrigins();

    // The notification identifier for a page on `host` showing `tag`:
    // "nuvaro-<host>-<tag cut to kMaxTag>", or "nuvaro-<new UUID>" without a tag.
    static QString identifierFor(const QString& host, const QString& tag);
    // `url` when it may be opened for a click: https on exactly `host`.
    static std::optional<QUrl> clickUrl(const QString& url, const QString& host);

    explicit NotificationBridge(QObject* parent = nullptr);
    ~NotificationBridge() override;

    // Registers the handler on `controller` for this bridge; once the bridge
    // is gone the handler answers every message with the error "gone".
    void registerWith(ContentController* controller);

    // "default" until first read, then "granted" or "denied".
    QString permission() const { return permission_; }
    // Asks the session bus for a notification server; stores the answer
    // (calling onPermissionChange when it changed) and hands it to
    // `completion`.
    void refreshPermission(std::function<void(const QString&)> completion = {});

    // The page script for every document, built with the present permission.
    ContentController::UserScript userScript() const;

    // Called with the page that made a clicked notification (when it still
    // exists) and otherwise the notification's link (when it had one).
    void setOnActivate(std::function<void(QWebEnginePage*, const std::optional<QUrl>&)> hook)
    {
        onActivate_ = std::move(hook);
    }
    void setOnPermissionChange(std::function<void()> hook) { onPermissionChange_ = std::move(hook); }
    // The application's own notifications, posted through center() under
    // identifiers of their own (the storage-full one): every action the user
    // takes on any of our notifications goes first to this hook, with the
    // identifier and the action key ("default" for a click on the
    // notification itself). When it answers true, the bridge does nothing
    // else with it.
    void setOnOwnResponse(std::function<bool(const QString& identifier, const QString& action)> hook)
    {
        onOwnResponse_ = std::move(hook);
    }
    // True while the assistant's bar is open: its own notifications are then
    // not shown (none when there is no assistant).
    void setAssistantIsOpen(std::function<bool()> hook) { assistantIsOpen_ = std::move(hook); }
    bool assistantIsOpen() const { return assistantIsOpen_ && assistantIsOpen_(); }
    // The window to ask attention for when a notification needs interaction
    // and the application is not in front.
    void setAttentionWindow(std::function<QWidget*()> hook) { attentionWindow_ = std::move(hook); }

    // One "nuvaroNotify" message.
    void handleMessage(const ScriptMessage& message, const ScriptReply& reply);
    // The user clicked the notification of `identifier`.
    void handleClick(const QString& identifier);

    // The identifiers whose page still owns them.
    QStringList ownedIdentifiers() const { return owners_.keys(); }
    platform::DesktopNotifications* center() const { return center_; }

private:
    struct Owner {
        QPointer<QWebEnginePage> page;
        QString jsId;
        // Tells this owner from a later one of the same identifier.
        quint64 serial = 0;
    };

    void show(const ScriptMessage& message, const QString& host, const ScriptReply& reply);
    void close(const ScriptMessage& message, const ScriptReply& reply);
    void dispatch(QWebEnginePage* page, const QString& jsId, const QString& type);

    platform::DesktopNotifications* center_;
    QString permission_ = QStringLiteral("default");
    QHash<QString, Owner> owners_;
    // The link of each shown notification, kept for clicks after its page
    // has gone.
    QHash<QString, QUrl> links_;
    quint64 nextSerial_ = 1;
    std::function<void(QWebEnginePage*, const std::optional<QUrl>&)> onActivate_;
    std::function<void()> onPermissionChange_;
    std::function<bool(const QString&, const QString&)> onOwnResponse_;
    std::function<bool()> assistantIsOpen_;
    std::function<QWidget*()> attentionWindow_;
};

} // namespace nuvaro::shell
