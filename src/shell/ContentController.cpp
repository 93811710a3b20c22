#include "shell/ContentController.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScriptCollection>

namespace nuvaro::shell {
namespace {

// Every script this controller puts into a profile carries this prefix, so
// that it can replace its own scripts without touching anyone else's.
const QString kScriptPrefix = QStringLiteral("nuvaro-content:");

QString resourceText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing resource %s", qPrintable(path));
    return QString::fromUtf8(file.readAll());
}

QUrl parseOrigin(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return {};
    return url;
}

} // namespace

// The page's end of the web channel: the bridge script calls post() for
// every message and listens to replied().
class ScriptMessageRelay : public QObject {
    Q_OBJECT
public:
    ScriptMessageRelay(ContentController* controller, QWebEnginePage* page)
        : QObject(page), controller_(controller), page_(page)
    {
    }

    Q_INVOKABLE void post(const QString& name, const QJsonValue& body, const QString& origin, bool mainFrame,
                          int replyId)
    {
        if (!controller_)
            return;
        ScriptMessage message{name, body, parseOrigin(origin), mainFrame, page_};
        ScriptReply reply;
        if (replyId > 0) {
            QPointer<ScriptMessageRelay> self(this);
            reply = [self, replyId](const QJsonValue& result, const QString& error) {
                if (!self)
                    return;
                // As JSON text in a one-element array: the channel does not
                // carry every JSON value faithfully, and bare scalars are
                // not JSON documents.
                const QByteArray json = QJsonDocument(QJsonArray{result}).toJson(QJsonDocument::Compact);
                Q_EMIT self->replied(replyId, QString::fromUtf8(json), error);
            };
        }
        controller_->deliver(message, reply);
    }

Q_SIGNALS:
    // `result` is a JSON array holding the answer.
    void replied(int replyId, const QString& result, const QString& error);

private:
    QPointer<ContentController> controller_;
    QPointer<QWebEnginePage> page_;
};

bool ScriptMessage::isHttpsOrigin(const QString& host) const
{
    return origin.scheme() == QLatin1String("https") && !origin.host().isEmpty() && origin.host().toLower() == host;
}

ContentController::ContentController(QObject* parent) : QObject(parent) {}

ContentController::~ContentController()
{
    for (const auto& profile : std::as_const(profiles_)) {
        if (!profile)
            continue;
        for (const QWebEngineScript& script : profile->scripts()->toList()) {
            if (script.name().startsWith(kScriptPrefix))
                profile->scripts()->remove(script);
        }
    }
}

void ContentController::addUserScript(QWebEngineScript script)
{
    script.setName(kScriptPrefix + QStringLiteral("user-%1").arg(nextScriptId_++));
    userScripts_.append(script);
    syncProfiles();
}

void ContentController::removeAllUserScripts()
{
    userScripts_.clear();
    syncProfiles();
}

QList<QWebEngineScript> ContentController::userScripts() const { return userScripts_; }

void ContentController::addScriptMessageHandler(const QString& name, AcceptRule accepts, Handler handler)
{
    if (!handlers_.contains(name))
        handlerOrder_.append(name);
    handlers_.insert(name, Entry{std::move(accepts), std::move(handler), {}});
    syncProfiles();
}

void ContentController::addScriptMessageHandlerWithReply(const QString& name, AcceptRule accepts, ReplyHandler handler)
{
    if (!handlers_.contains(name))
        handlerOrder_.append(name);
    handlers_.insert(name, Entry{std::move(accepts), {}, std::move(handler)});
    syncProfiles();
}

void ContentController::removeScriptMessageHandler(const QString& name)
{
    if (handlers_.remove(name) == 0)
        return;
    handlerOrder_.removeAll(name);
    syncProfiles();
}

QStringList ContentController::handlerNames() const { return handlerOrder_; }

ContentController::AcceptRule ContentController::mainFrameHttpsHost(QString host)
{
    return [host = std::move(host)](const ScriptMessage& message) {
        return message.isMainFrame && message.isHttpsOrigin(host);
    };
}

void ContentController::attachProfile(QWebEngineProfile* profile)
{
    if (!profile || profiles_.contains(profile))
        return;
    profiles_.append(profile);
    syncProfiles();
}

void ContentController::attachPage(QWebEnginePage* page)
{
    if (!page)
        return;
    auto* channel = new QWebChannel(page);
    channel->registerObject(QStringLiteral("nuvaroRelay"), new ScriptMessageRelay(this, page));
    page->setWebChannel(channel, QWebEngineScript::ApplicationWorld);
}

void ContentController::deliver(const ScriptMessage& message, const ScriptReply& reply)
{
    const auto found = handlers_.constFind(message.name);
    if (found == handlers_.constEnd()) {
        if (reply)
            reply(QJsonValue(), QStringLiteral("unknown handler"));
        return;
    }
    // Copies: a handler may replace or remove itself.
    const Entry entry = *found;
    if (!entry.accepts || !entry.accepts(message)) {
        if (reply)
            reply(QJsonValue(), QStringLiteral("refused"));
        return;
    }
    if (entry.replyHandler) {
        ScriptReply answer = reply ? reply : ScriptReply([](const QJsonValue&, const QString&) {});
        entry.replyHandler(message, answer);
    } else if (entry.handler) {
        entry.handler(message);
        if (reply)
            reply(QJsonValue(), QString());
    }
}

QList<QWebEngineScript> ContentController::plumbingScripts() const
{
    static const QString bridgeSource = resourceText(QStringLiteral(":/qtwebchannel/qwebchannel.js"))
                                        + QLatin1Char('\n') + resourceText(QStringLiteral(":/web/message-bridge.js"));
    static const QString handlersTemplate = resourceText(QStringLiteral(":/web/message-handlers.js"));

    QWebEngineScript bridge;
    bridge.setName(kScriptPrefix + QStringLiteral("bridge"));
    bridge.setSourceCode(bridgeSource);
    bridge.setInjectionPoint(QWebEngineScript::DocumentCreation);
    bridge.setWorldId(QWebEngineScript::ApplicationWorld);
    bridge.setRunsOnSubFrames(false);

    QJsonArray list;
    for (const QString& name : handlerOrder_)
        list.append(QJsonArray{name, bool(handlers_.value(name).replyHandler)});
    QString source = handlersTemplate;
    source.replace(QStringLiteral("/*HANDLERS*/[]"),
                   QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)));
    QWebEngineScript shim;
    shim.setName(kScriptPrefix + QStringLiteral("handlers"));
    shim.setSourceCode(source);
    shim.setInjectionPoint(QWebEngineScript::DocumentCreation);
    shim.setWorldId(QWebEngineScript::MainWorld);
    shim.setRunsOnSubFrames(true);
    return {bridge, shim};
}

void ContentController::syncProfiles()
{
    profiles_.removeAll(nullptr);
    if (profiles_.isEmpty())
        return;
    const QList<QWebEngineScript> scripts = plumbingScripts() + userScripts_;
    for (const auto& profile : std::as_const(profiles_)) {
        QWebEngineScriptCollection* collection = profile->scripts();
        for (const QWebEngineScript& script : collection->toList()) {
            if (script.name().startsWith(kScriptPrefix))
                collection->remove(script);
        }
        collection->insert(scripts);
    }
}

} // namespace nuvaro::shell

#include "ContentController.moc"
