#pragma once

#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineScript>

#include <functional>

class QWebEngineProfile;

namespace nuvaro::shell {

// A message a page posted through window.webkit.messageHandlers.<name>.
struct ScriptMessage {
    // The handler's name.
    QString name;
    // The posted value as JSON (undefined arrives as null).
    QJsonValue body;
    // The sending frame's origin as the browser reported it ("https://host:port"
    // parsed); invalid for opaque origins.
    QUrl origin;
    // The sender is the page's main frame.
    bool isMainFrame = false;
    // The page it came from (null once the page is gone).
    QPointer<QWebEnginePage> page;

    // origin is https and the same whole origin (host and port) as
    // `configured` (see WebOrigins.h).
    bool isFrom(const QUrl& configured) const;
};

// The answer to a message of a handler with reply: a result, or an error
// text (the page's promise is rejected with it).
using ScriptReply = std::function<void(const QJsonValue& result, const QString& error)>;

// The shared user-content controller of every web view of the process: the
// user scripts injected into pages, and the script-message handlers pages
// call as window.webkit.messageHandlers.<name>.postMessage(body).
//
// How messages travel: every frame gets a small script in the page's world
// that provides the handlers and relays each call to the top window with
// postMessage; the main frame's application world (out of the page scripts'
// reach) holds the bridge, which takes the sender's origin and frame from the
// browser's message event and hands them to this object over the page's web
// channel. Each handler is registered with an acceptance rule over origin
// and frame; messages it refuses never reach the handler (a handler with
// reply answers them with the error "refused"). Messages of sub-frames pass
// through the top document, whose own scripts can see them.
//
// The bridge relays only messages the browser itself delivered
// (event.isTrusted), only while the top document is one of
// origins::bridgeOrigins(), and none larger than kMaxMessageBytes. Every
// relayed message costs the main thread in proportion to its size, so no
// page may stall the application: each sending origin (all its frames
// together) may send messageBurst() messages and kByteBurst bytes at once and
// messagesPerSecond() messages and kBytesPerSecond bytes a second after that,
// and the sub-frames of one top-level document together, whatever their
// origins, as much again (the top document's own messages count only
// against its origin). Messages over a limit are refused in the page.
//
// Profiles attached with attachProfile() carry the scripts every document
// gets; pages attached with attachPage() get the web channel and the scripts
// bound to one origin, which a page holds only while its main frame loads a
// document of that origin (WebPage reports each accepted main-frame
// navigation through documentWillLoad()). Main thread only.
class ContentController : public QObject {
    Q_OBJECT
public:
    using AcceptRule = std::function<bool(const ScriptMessage& message)>;
    using Handler = std::function<void(const ScriptMessage& message)>;
    using ReplyHandler = std::function<void(const ScriptMessage& message, ScriptReply reply)>;

    // The largest message body the bridge relays, in bytes of its JSON text:
    // above what any handler takes (a sign-in value is at most 256 KiB).
    static constexpr qsizetype kMaxMessageBytes = 4 * 1024 * 1024;
    // The default rate of messages one frame may send: far above what the
    // web app's scripts send (a sign-in change, a notification, a badge).
    static constexpr int kMessageBurst = 200;
    static constexpr int kMessagesPerSecond = 50;
    // The bytes of JSON text: room for one message of the largest size and
    // a little more at once, a few MiB a second after that.
    static constexpr qsizetype kByteBurst = kMaxMessageBytes + 1024 * 1024;
    static constexpr qsizetype kBytesPerSecond = 2 * 1024 * 1024;

    // A user script and the one origin whose main-frame documents get it
    // (invalid: every document of every attached profile). A script bound
    // to an origin may carry secrets: no other renderer is given it.
    struct UserScript {
        QWebEngineScript script;
        QUrl origin;
    };

    explicit ContentController(QObject* parent = nullptr);
    ~ContentController() override;

    // Adds a user script after the present ones, for every document or, when
    // `origin` is valid, only for main-frame documents of that whole origin
    // (the script then also carries a matching @match line). Its name is
    // replaced by one of the controller's own.
    void addUserScript(QWebEngineScript script, const QUrl& origin = QUrl());
    void addUserScript(const UserScript& script) { addUserScript(script.script, script.origin); }
    // Removes every user script added with addUserScript() (the handlers'
    // plumbing stays).
    void removeAllUserScripts();
    // The user scripts, in order.
    QList<UserScript> userScripts() const;

    // Registers a handler without reply under `name` (replacing one of the
    // same name). Pages loaded afterwards see it.
    void addScriptMessageHandler(const QString& name, AcceptRule accepts, Handler handler);
    // Registers a handler whose answer resolves the page's promise. The
    // handler must call `reply` once; a reply after the page is gone is
    // dropped.
    void addScriptMessageHandlerWithReply(const QString& name, AcceptRule accepts, ReplyHandler handler);
    void removeScriptMessageHandler(const QString& name);
    QStringList handlerNames() const;

    // The message rate of this controller's pages (kMessageBurst and
    // kMessagesPerSecond unless set): `burst` at once, `perSecond` after
    // that. Pages loaded afterwards get it.
    void setMessageRate(int burst, int perSecond);
    int messageBurst() const { return messageBurst_; }
    int messagesPerSecond() const { return messagesPerSecond_; }

    // An acceptance rule: the main frame of exactly the https origin
    // `origin` (scheme, host and port).
    static AcceptRule mainFrameOf(QUrl origin);

    // Installs the scripts into `profile` and keeps them current there.
    void attachProfile(QWebEngineProfile* profile);
    // Gives `page` (whose profile is attached) its web channel; messages
    // from it reach the handlers from then on.
    void attachPage(QWebEnginePage* page);
    // `page` (attached) accepted a main-frame navigation to `url`: from now
    // on it holds the scripts bound to `url`'s origin and no others.
    void documentWillLoad(QWebEnginePage* page, const QUrl& url);

    // `source` with each "/*NAME*/<placeholder>" of `fills` (keys are the
    // whole marker with its placeholder, e.g. "/*SEED*/null") replaced in one
    // pass from left to right: text filled in is never searched again.
    static QString fillTemplate(const QString& source, const QList<QPair<QString, QString>>& fills);

    // Delivers one relayed message (the bridge calls this; tests may too).
    void deliver(const ScriptMessage& message, const ScriptReply& reply);

private:
    struct Entry {
        AcceptRule accepts;
        Handler handler;
        ReplyHandler replyHandler;
    };

    void syncProfiles();
    void syncPages();
    void syncPage(QWebEnginePage* page);
    QList<QWebEngineScript> plumbingScripts() const;

    QList<UserScript> userScripts_;
    QList<QPointer<QWebEnginePage>> pages_;
    QHash<QString, Entry> handlers_;
    QStringList handlerOrder_;
    QList<QPointer<QWebEngineProfile>> profiles_;
    int nextScriptId_ = 1;
    int messageBurst_ = kMessageBurst;
    int messagesPerSecond_ = kMessagesPerSecond;
};

} // namespace nuvaro::shell
