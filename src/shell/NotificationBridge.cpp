/*
 * Relays notifications between web pages and the desktop's notification server. Page messages
 * enter through handleMessage(), which refreshes the permission or goes on to show() or close().
 * show() records the owner and link under an identifier before posting, and handleClick() later
 * uses them to route the click to the page or to the activation hook. Server calls finish
 * asynchronously, so their callbacks check that the bridge still exists, and show() compares
 * serials to see whether its entry is still current.
 */
#include "shell/NotificationBridge.h"

#include "platform/AppLog.h"
#include "platform/Deployment.h"
#include "platform/TextRules.h"
#include "platform/desktop/DesktopNotifications.h"
#include "shell/WebOrigins.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>
#include <QCoroTask>
#include <QWebEnginePage>
#include <QWidget>

#include <algorithm>

namespace nuvaro::shell {
namespace {

// QJsonDocument takes only an array or object at the top, so the value is wrapped in an array and
// the two brackets are cut off again: ["a"] becomes "a", quotes included. The result is escaped,
// which lets page-supplied text be placed in script source as a literal.
QString json(const QJsonValue& value)
{
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

bool isNotifyOrigin(const QUrl& url)
{
    const QList<QUrl> allowed = NotificationBridge::notifyOrigins();
    return std::any_of(allowed.begin(), allowed.end(), [&](const QUrl& origin) { return origins::same(url, origin); });
}

} // namespace

QList<QUrl> NotificationBridge::notifyOrigins()
{
    QList<QUrl> list;
    for (const QUrl& origin : {origins::webApp(), origins::call()}) {
        // The web app and the call pages can share one origin, which is then listed once.
        if (!origin.isEmpty() && !list.contains(origin))
            list.append(origin);
    }
    return list;
}

QString NotificationBridge::identifierFor(const QString& host, const QString& tag)
{
    // A random identifier never replaces an earlier notification. With a tag, the same host and
    // tag give the same identifier, which is what makes replacement work; the host keeps equal
    // tags of two sites apart. Tags that differ only after the first kMaxTag characters count as
    // the same.
    if (tag.isEmpty())
        return QStringLiteral("nuvaro-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    return QStringLiteral("nuvaro-") + host + QLatin1Char('-') + platform::text::firstGraphemes(tag, kMaxTag);
}

std::optional<QUrl> NotificationBridge::clickUrl(const QString& url, const QString& host)
{
    // A relative link such as "/room" has no scheme and is refused. `host` must be in lower case,
    // as handleMessage() passes it, or nothing matches.
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme() != QLatin1String("https") || parsed.host().isEmpty()
        || parsed.host().toLower() != host)
        return std::nullopt;
    return parsed;
}

NotificationBridge::NotificationBridge(QObject* parent)
    : QObject(parent), center_(new platform::DesktopNotifications(this))
{
    connect(center_, &platform::DesktopNotifications::actionInvoked, this,
            [this](const QString& identifier, const QString& action) {
                if (onOwnResponse_ && onOwnResponse_(identifier, action))
                    return;
                // Only a click on the notification itself; it has no buttons.
                if (action == QLatin1String("default"))
                    handleClick(identifier);
            });
    // Dismissed notifications keep their owner (nothing more reaches the
    // page), but their link can no longer be clicked.
    connect(center_, &platform::DesktopNotifications::closed, this,
            [this](const QString& identifier, int) { links_.remove(identifier); });
    // Starts the first read. Until its answer arrives the permission is "default", and show()
    // answers false.
    refreshPermission();
}

NotificationBridge::~NotificationBridge() = default;

void NotificationBridge::registerWith(ContentController* controller)
{
    // The controller may keep the handler longer than this object lives, so the handler holds a
    // guarded pointer instead of `this`.
    QPointer<NotificationBridge> self(this);
    controller->addScriptMessageHandlerWithReply(
        QString::fromLatin1(kHandlerName),
        [](const ScriptMessage& message) {
            return message.isMainFrame && message.origin.scheme() == QLatin1String("https")
                   && isNotifyOrigin(message.origin);
        },
        [self](const ScriptMessage& message, ScriptReply reply) {
            if (!self) {
                reply(QJsonValue(), QStringLiteral("gone"));
                return;
            }
            self->handleMessage(message, reply);
        });
}

void NotificationBridge::refreshPermission(std::function<void(const QString&)> completion)
{
    QPointer<NotificationBridge> self(this);
    QCoro::connect(center_->capabilities(), this, [self, completion](const QStringList& capabilities) {
        if (!self)
            return;
        // An empty capability list is taken to mean that no server answered.
        const QString now = capabilities.isEmpty() ? QStringLiteral("denied") : QStringLiteral("granted");
        if (now != self->permission_) {
            // Stored before the hook runs, so a hook that calls userScript() gets a script with
            // the new permission.
            self->permission_ = now;
            if (self->onPermissionChange_)
                self->onPermissionChange_();
        }
        if (completion)
            completion(self->permission_);
    });
}

ContentController::UserScript NotificationBridge::userScript() const
{
    // Read once per process and reused; only the filled-in values differ between calls. A missing
    // resource ends the program.
    static const QString source = [] {
        QFile file(QStringLiteral(":/web/notifications.js"));
        if (!file.open(QIODevice::ReadOnly))
            qFatal("missing resource :/web/notifications.js");
        return QString::fromUtf8(file.readAll());
    }();
    QStringList list;
    for (const QUrl& origin : notifyOrigins())
        list.append(origins::serialized(origin));
    // Sorting makes the script text independent of the order in which the origins are listed.
    list.sort();
    QWebEngineScript script;
    // Each key includes the default literal after its marker, so the JSON value takes the
    // literal's place. The keys have to match the resource's text exactly.
    script.setSourceCode(ContentController::fillTemplate(
        source, {{QStringLiteral("/*ORIGINS*/[]"), json(QJsonArray::fromStringList(list))},
                 {QStringLiteral("/*PERMISSION*/'default'"), json(permission_)}}));
    // Runs before the page's own scripts, so they already find the replacement, and in the main
    // world, where those scripts and dispatch() can reach it.
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    return {script, QUrl()};
}

void NotificationBridge::handleMessage(const ScriptMessage& message, const ScriptReply& reply)
{
    // The content controller heard only main frames of the allowed origins;
    // checked again here for callers that deliver directly.
    if (!message.isMainFrame || message.origin.scheme() != QLatin1String("https") || !isNotifyOrigin(message.origin)
        || !message.body.isObject() || !message.body.toObject().value(QStringLiteral("op")).isString()) {
        reply(QJsonValue(), QStringLiteral("refused"));
        return;
    }
    // The host comes from the message's origin, not its body, so a page cannot pick another site's
    // identifiers or links.
    const QString host = message.origin.host().toLower();
    const QString op = message.body.toObject().value(QStringLiteral("op")).toString();
    if (op == QLatin1String("permission") || op == QLatin1String("request")) {
        // Nobody is asked on Linux: "request" reads the same answer.
        refreshPermission([reply](const QString& permission) { reply(permission, QString()); });
    } else if (op == QLatin1String("show")) {
        show(message, host, reply);
    } else if (op == QLatin1String("close")) {
        close(message, reply);
    } else {
        reply(QJsonValue(), QStringLiteral("unknown op"));
    }
}

void NotificationBridge::show(const ScriptMessage& message, const QString& host, const ScriptReply& reply)
{
    const QJsonObject body = message.body.toObject();
    const QJsonValue id = body.value(QStringLiteral("id"));
    const QJsonValue title = body.value(QStringLiteral("title"));
    // Uses the stored permission without asking the server again. A refusal here is the value
    // false with no error text, unlike the "refused" error above.
    if (permission_ != QLatin1String("granted") || !id.isString() || !title.isString()) {
        reply(false, QString());
        return;
    }
    const QString jsId = id.toString();
    // The page is told true although nothing is posted and no owner is recorded. A later close for
    // this id finds no entry and is answered true as well.
    if (assistantIsOpen() && title.toString().toLower().startsWith(QLatin1String("kova"))) {
        reply(true, QString());
        return;
    }

    const QString tag = body.value(QStringLiteral("tag")).toString();
    platform::Notification notification;
    notification.identifier = identifierFor(host, tag);
    notification.title = platform::text::firstGraphemes(title.toString(), kMaxTitle);
    notification.body = platform::text::firstGraphemes(body.value(QStringLiteral("body")).toString(), kMaxBody);
    notification.sound = !body.value(QStringLiteral("silent")).toBool();
    // "default" is the freedesktop key for a click on the notification itself, the one action the
    // constructor passes to handleClick().
    notification.actions = {{QStringLiteral("default"), tr("Open")}};
    const QString identifier = notification.identifier;

    const auto previous = owners_.constFind(identifier);
    // A new notification with the same tag takes over the identifier, so the page object that held
    // it gets its close event. Showing the same id again sends none. This must come before the
    // insert below, which overwrites the entry `previous` points to.
    if (previous != owners_.constEnd() && previous->page && previous->jsId != jsId)
        dispatch(previous->page, previous->jsId, QStringLiteral("close"));
    const quint64 serial = nextSerial_++;
    // Recorded before posting, so a click or close that comes ahead of the server's answer still
    // finds its owner.
    owners_.insert(identifier, Owner{message.page, jsId, serial});
    if (const auto link = clickUrl(body.value(QStringLiteral("url")).toString(), host))
        links_.insert(identifier, *link);
    else
        links_.remove(identifier);

    const bool needsInteraction = body.value(QStringLiteral("requireInteraction")).toBool();
    QPointer<NotificationBridge> self(this);
    QCoro::connect(center_->notify(notification), this,
                   [self, identifier, serial, needsInteraction, reply](const platform::NotifyResult& result) {
                       if (!self)
                           return;
                       const auto owner = self->owners_.constFind(identifier);
                       // If two shows with one tag get serials 1 and 2 before the first answer
                       // arrives, the first callback finds 2 and leaves the entry alone, as it now
                       // belongs to the second.
                       const bool stillOurs = owner != self->owners_.constEnd() && owner->serial == serial;
                       if (!result.ok()) {
                           appLog(QStringLiteral("notification failed: ") + result.error());
                           if (stillOurs)
                               self->owners_.remove(identifier);
                           reply(false, QString());
                           return;
                       }
                       if (stillOurs) {
                           if (needsInteraction && !QApplication::activeWindow() && self->attentionWindow_) {
                               // Until the user comes back to the application.
                               if (QWidget* window = self->attentionWindow_())
                                   QApplication::alert(window, 0);
                           }
                           appLog(QStringLiteral("notification shown: ") + identifier);
                       } else if (owner == self->owners_.constEnd()) {
                           // The page closed it while it was being posted.
                           self->links_.remove(identifier);
                           // The removal requested by close() may have reached the server before
                           // the notification existed, so it is asked for again. When a later show
                           // owns the identifier, this branch is skipped, or it would take down
                           // that newer notification.
                           QCoro::connect(self->center_->remove(identifier), self.data(), [](bool) {});
                       }
                       reply(true, QString());
                   });
}

void NotificationBridge::close(const ScriptMessage& message, const ScriptReply& reply)
{
    const QJsonValue id = message.body.toObject().value(QStringLiteral("id"));
    if (id.isString()) {
        const QString jsId = id.toString();
        for (auto it = owners_.begin(); it != owners_.end();) {
            // Both must match: ids are chosen by page scripts, and two pages may use the same one.
            if (it->jsId == jsId && it->page.data() == message.page.data()) {
                // Copied before the erase, which invalidates the iterator and the key it refers
                // to.
                const QString identifier = it.key();
                it = owners_.erase(it);
                links_.remove(identifier);
                QCoro::connect(center_->remove(identifier), this, [](bool) {});
                appLog(QStringLiteral("notification closed: ") + identifier);
            } else {
                ++it;
            }
        }
    }
    // Closing something unknown or already gone counts as success.
    reply(true, QString());
}

void NotificationBridge::handleClick(const QString& identifier)
{
    // Both entries are taken out before any hook runs, so a second click on the same identifier
    // finds neither owner nor link.
    const std::optional<Owner> owner =
        owners_.contains(identifier) ? std::optional<Owner>(owners_.take(identifier)) : std::nullopt;
    const std::optional<QUrl> link =
        links_.contains(identifier) ? std::optional<QUrl>(links_.take(identifier)) : std::nullopt;
    if (owner && owner->page) {
        if (onActivate_)
            onActivate_(owner->page, std::nullopt);
        // dispatch() checks the page again, since the hook has just run and the page may be gone
        // by now. The link is not used here: a living page handles its own click.
        dispatch(owner->page, owner->jsId, QStringLiteral("click"));
        return;
    }
    // Also reached for an identifier with no entries; the hook then gets neither page nor link.
    if (onActivate_)
        onActivate_(nullptr, link);
}

void NotificationBridge::dispatch(QWebEnginePage* page, const QString& jsId, const QString& type)
{
    // Only a document that may have made it: a page that has since gone to
    // another site learns nothing of it.
    if (!page || !isNotifyOrigin(page->url())) {
        appLog(QStringLiteral("notification ") + type + QStringLiteral(" event not delivered: the page is gone"));
        return;
    }
    // The two-argument arg() fills both places in one pass, so a "%2" inside the id stays as it
    // is. The typeof test makes this do nothing in a document that lacks the page script.
    page->runJavaScript(QStringLiteral("(function(){if(typeof window.__nuvaroNotify==='function')"
                                       "window.__nuvaroNotify(%1,%2);})()")
                            .arg(json(jsId), json(type)),
                        QWebEngineScript::MainWorld);
}

} // namespace nuvaro::shell
