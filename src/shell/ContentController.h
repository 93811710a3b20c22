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

    // origin's scheme is exactly "https" and its host, in lower case, is
    // `host`. The port plays no part.
    bool isHttpsOrigin(const QString& host) const;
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
// Profiles attached with attachProfile() carry the scripts; pages attached
// with attachPage() get the web channel. Main thread only.
class ContentController : public QObject {
    Q_OBJECT
public:
    using AcceptRule = std::function<bool(const ScriptMessage& message)>;
    using Handler = std::function<void(const ScriptMessage& message)>;
    using ReplyHandler = std::function<void(const ScriptMessage& message, ScriptReply reply)>;

    explicit ContentController(QObject* parent = nullptr);
    ~ContentController() override;

    // Adds a user script after the present ones. Its name is replaced by one
    // of the controller's own.
    void addUserScript(QWebEngineScript script);
    // Removes every user script added with addUserScript() (the handlers'
    // plumbing stays).
    void removeAllUserScripts();
    // The user scripts, in order.
    QList<QWebEngineScript> userScripts() const;

    // Registers a handler without reply under `name` (replacing one of the
    // same name). Pages loaded afterwards see it.
    void addScriptMessageHandler(const QString& name, AcceptRule accepts, Handler handler);
    // Registers a handler whose answer resolves the page's promise. The
    // handler must call `reply` once; a reply after the page is gone is
    // dropped.
    void addScriptMessageHandlerWithReply(const QString& name, AcceptRule accepts, ReplyHandler handler);
    void removeScriptMessageHandler(const QString& name);
    QStringList handlerNames() const;

    // An acceptance rule: the main frame of an https origin on `host` (lower
    // case; any port).
    static AcceptRule mainFrameHttpsHost(QString host);

    // Installs the scripts into `profile` and keeps them current there.
    void attachProfile(QWebEngineProfile* profile);
    // Gives `page` (whose profile is attached) its web channel; messages
    // from it reach the handlers from then on.
    void attachPage(QWebEnginePage* page);

    // Delivers one relayed message (the bridge calls this; tests may too).
    void deliver(const ScriptMessage& message, const ScriptReply& reply);

private:
    struct Entry {
        AcceptRule accepts;
        Handler handler;
        ReplyHandler replyHandler;
    };

    void syncProfiles();
    QList<QWebEngineScript> plumbingScripts() const;

    QList<QWebEngineScript> userScripts_;
    QHash<QString, Entry> handlers_;
    QStringList handlerOrder_;
    QList<QPointer<QWebEngineProfile>> profiles_;
    int nextScriptId_ = 1;
};

} // namespace nuvaro::shell
