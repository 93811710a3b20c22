// The engine's page and bridge: the hidden page, the calls into it and the
// reports out of it.
#include "assistant/engine/KovaEngine.h"

#include "assistant/KovaProtocol.h"
#include "platform/AppLog.h"
#include "shell/ContentController.h"
#include "shell/NavigationRules.h"
#include "shell/WebOrigins.h"
#include "spatial/documents/KovaDocEffects.h"

#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QMutex>
#include <QPromise>
#include <QRegularExpression>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>

#include <qcoro/qcorofuture.h>

namespace nuvaro::assistant {

const QString KovaEngine::kHandlerName = QStringLiteral("kovaEngine");
const QString KovaEngine::kCallHandlerName = QStringLiteral("kovaEngineCall");

// One entry per call() in flight. finishCall() takes the entry out of m_calls before it settles
// the promise, so each promise gets a single result.
struct KovaEngine::PendingCall {
    QString expression;
    QPromise<bool> promise;
};

namespace {

// Refuses every request that does not go to 127.0.0.1.
class LoopbackGate final : public QWebEngineUrlRequestInterceptor {
public:
    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        const QUrl url = info.requestUrl();
        const QString scheme = url.scheme();
        // These two schemes carry their content in the URL and have no host, so the address test
        // below would refuse them.
        if (scheme == QLatin1String("data") || scheme == QLatin1String("blob"))
            return;
        if (QHostAddress(url.host()) != QHostAddress(QHostAddress::LocalHost))
            info.block(true);
    }
};

// The engine's page: its console is not ours to log (and a room client's
// may name tokens).
class EnginePage final : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {}
};

// A file that does not open gives an empty text, which loadPage() takes as missing.
QString resourceText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// The page's own base: its origin is the web app's.
QUrl pageBase()
{
    QUrl base = shell::origins::webApp();
    base.setPath(QStringLiteral("/kova-desktop-engine"));
    return base;
}


} // namespace

KovaEngine& KovaEngine::shared()
{
    // Held by a pointer that is not deleted, so no static destructor takes the page and its
    // profile down at exit, after the Qt application object may have ended.
    static KovaEngine* instance = new KovaEngine();
    return *instance;
}

KovaEngine::KovaEngine(QObject* parent)
    : QObject(parent)
    , m_controller(std::make_unique<shell::ContentController>())
{
    m_controller->setMessageRate(kMessageBurst, kMessagesPerSecond);
    const auto rule = shell::ContentController::mainFrameOf(shell::origins::webApp());
    m_controller->addScriptMessageHandler(kHandlerName, rule,
                                          [this](const shell::ScriptMessage& message) { receive(message); });
    m_controller->addScriptMessageHandler(kCallHandlerName, rule,
                                          [this](const shell::ScriptMessage& message) { callAnswered(message); });
}

// A profile must outlive the pages that use it, so the page is deleted first. The controller and
// the request gate are members and go after this body, when nothing of the page is left to use
// them.
KovaEngine::~KovaEngine()
{
    failAllCalls(QStringLiteral("the engine is gone"));
    delete m_page.data();
    delete m_profile;
}

QWebEnginePage* KovaEngine::page() const { return m_page.data(); }

std::optional<QString> KovaEngine::userId(const QString& jwt) { return KovaProtocol::userId(jwt); }

std::optional<KovaMessage> KovaEngine::parse(const QJsonObject& object) { return KovaProtocol::parse(object); }

// A second call returns at once, so `loopbackOnly` counts just on the call that makes the page.
// The profile is set up before the page exists, and the page's signals are connected before the
// load starts, so no early request or report is missed.
void KovaEngine::makePage(bool loopbackOnly)
{
    if (m_page)
        return;
    // No storage name: off the record, nothing kept on disk.
    m_profile = new QWebEngineProfile();
    m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    if (loopbackOnly) {
        // The profile does not take ownership of its interceptor; m_gate keeps it alive. A
        // shared_ptr<void> remembers how to delete the real type, which lets the header do without
        // this class.
        auto gate = std::make_shared<LoopbackGate>();
        m_profile->setUrlRequestInterceptor(gate.get());
        m_gate = gate;
    }
    m_controller->attachProfile(m_profile);
    m_page = new EnginePage(m_profile);
    // From -1, no page, to 0: the page is there and has reported no capture yet.
    m_micState = 0;
    QWebEngineSettings* settings = m_page->settings();
    // Nobody can click in a page without a view, so sound that waited for a gesture would stay
    // silent.
    settings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    settings->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    // Not throttled: a page without a view counts as hidden otherwise.
    m_page->setVisible(true);
    m_controller->attachPage(m_page);

    // The microphone alone, for a trusted origin; never a prompt.
    QObject::connect(m_page, &QWebEnginePage::featurePermissionRequested, this,
                     [page = m_page](const QUrl& origin, QWebEnginePage::Feature feature) {
                         // A request for camera and microphone together is a feature of its own,
                         // MediaAudioVideoCapture, so it is denied whole rather than cut down to
                         // the audio.
                         const bool grant = feature == QWebEnginePage::MediaAudioCapture
                                            && shell::isTrustedMediaOrigin(origin);
                         page->setFeaturePermission(origin, feature,
                                                    grant ? QWebEnginePage::PermissionGrantedByUser
                                                          : QWebEnginePage::PermissionDeniedByUser);
                     });
    // The engine takes a page without a view for a hidden one (and its
    // timers for background ones) until told otherwise, after each load too.
    QObject::connect(m_page, &QWebEnginePage::loadFinished, this, [this](bool) {
        if (m_page)
            m_page->setVisible(true);
    });
    QObject::connect(m_page, &QWebEnginePage::renderProcessTerminated, this,
                     [this](QWebEnginePage::RenderProcessTerminationStatus, int code) {
                         // The answers of these calls would have come from the process that ended.
                         // Without this their callers would wait on.
                         failAllCalls(QStringLiteral("the page's process ended (exit code %1)").arg(code));
                     });
    loadPage();
}

void KovaEngine::loadPage()
{
    const QString client = resourceText(QStringLiteral(":/kova-engine/livekit-client.umd.js"));
    const QString engine = resourceText(QStringLiteral(":/kova-engine/kova-engine.js"));
    // With nothing loaded the page does not report "loaded", so connect() uses up its checks and
    // ends with its "could not start" failure.
    if (client.isEmpty() || engine.isEmpty()) {
        appLog(QStringLiteral("kova engine: resources missing"));
        return;
    }
    // The client stands first because inline scripts run in document order. The texts are joined
    // with + and not arg(), as a "%1" inside a script would be replaced. Neither script may
    // contain a literal closing script tag, which would end its element early.
    const QString html = QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body><script>")
                         + client + QStringLiteral("</script><script>") + engine
                         + QStringLiteral("</script></body></html>");
    const QUrl base = pageBase();
    m_controller->documentWillLoad(m_page, base);
    m_page->setHtml(html, base);
}

// Registers a promise under a new id, runs a wrapper script and waits. The promise is settled by
// the page's message through callAnswered(), by the script callback when the wrapper did not
// start, or by failAllCalls(). The wait has no time limit of its own. `expression` is pasted in as
// code, so it must be fixed text, with changing values passed in `arguments`.
QCoro::Task<bool> KovaEngine::call(QString expression, QJsonObject arguments)
{
    if (!m_page)
        co_return false;
    // The keys become parameter names in the script: "clientId" passes, "client-id" does not. One
    // bad key fails the whole call before anything is registered.
    static const QRegularExpression identifier(QStringLiteral("^[A-Za-z_$][A-Za-z0-9_$]*$"));
    QStringList names;
    for (auto it = arguments.constBegin(); it != arguments.constEnd(); ++it) {
        if (!identifier.match(it.key()).hasMatch()) {
            appLog(QStringLiteral("kova engine %1: bad argument name").arg(expression.left(24)));
            co_return false;
        }
        names.append(it.key());
    }
    // Ids count up and are not reused, so a late answer to a finished call finds no entry and is
    // dropped.
    const qint64 id = m_nextCallId++;
    auto pending = std::make_shared<PendingCall>();
    pending->expression = expression;
    pending->promise.start();
    QFuture<bool> future = pending->promise.future();
    m_calls.insert(id, pending);

    // The arguments travel as base64 of their JSON text: nothing of them is
    // ever read as code. The wrapper's last value tells whether it ran.
    const QByteArray json = QJsonDocument(arguments).toJson(QJsonDocument::Compact).toBase64();
    // For send() the inner part reads: async function ({ clientId, extras, text }) { return await
    // kovaEngine.send(text, clientId, extras); }, with the names in the sorted order of
    // QJsonObject. atob() yields one character per byte, so the bytes are decoded as UTF-8 before
    // parsing, or non-ASCII text would be garbled. A single arg() call fills all five places in
    // one pass; chained calls would also replace a "%1" brought in by the expression.
    const QString script =
        QStringLiteral("(function () {"
                       "  var report = function (ok, error) {"
                       "    try { window.webkit.messageHandlers.%1.postMessage({ id: %2, ok: ok, error: error }); }"
                       "    catch (e) {}"
                       "  };"
                       "  var bytes = Uint8Array.from(atob('%3'), function (c) { return c.charCodeAt(0); });"
                       "  var args = JSON.parse(new TextDecoder().decode(bytes));"
                       "  (async function ({ %4 }) { return await %5; })(args).then("
                       "    function () { report(true, ''); },"
                       "    function (e) { report(false, String(e && e.message !== undefined ? e.message : e)); });"
                       "  return true;"
                       "})()")
            .arg(kCallHandlerName, QString::number(id), QString::fromLatin1(json), names.join(QStringLiteral(", ")),
                 expression);
    QPointer<KovaEngine> self(this);
    // True here means that the wrapper started, and the outcome still comes through report(). A
    // syntax error or an early throw gives an empty result, and no report would follow it.
    m_page->runJavaScript(script, QWebEngineScript::MainWorld, [self, id](const QVariant& result) {
        if (self && !result.toBool())
            self->finishCall(id, false, QStringLiteral("the script did not run"));
    });
    const bool ok = co_await future;
    co_return ok;
}

void KovaEngine::callAnswered(const shell::ScriptMessage& message)
{
    const QJsonObject body = message.body.toObject();
    const QJsonValue id = body.value(QStringLiteral("id"));
    // A body that is not an object reads as an empty one and ends here too, since its id is
    // undefined.
    if (!id.isDouble())
        return;
    finishCall(qint64(id.toDouble()), body.value(QStringLiteral("ok")).toBool(),
               body.value(QStringLiteral("error")).toString());
}

// The first result for an id wins, because take() removes the entry and a second one finds
// nothing. The log gets the start of the expression, which names the arguments without their
// values, so a JWT passed to refreshJwt() does not enter the log that way.
void KovaEngine::finishCall(qint64 id, bool ok, const QString& error)
{
    const std::shared_ptr<PendingCall> pending = m_calls.take(id);
    if (!pending)
        return;
    if (!ok)
        appLog(QStringLiteral("kova engine %1: %2").arg(pending->expression.left(24), error));
    pending->promise.addResult(ok);
    pending->promise.finish();
}

void KovaEngine::failAllCalls(const QString& error)
{
    // The ids are copied first, as finishCall() removes entries from the hash being walked.
    const QList<qint64> ids = m_calls.keys();
    for (qint64 id : ids)
        finishCall(id, false, error);
}

// Sorts the page's reports: the types that begin with an underscore are the engine's own, and the
// rest go to KovaProtocol. A field that is missing or of the wrong type reads as an empty text,
// false or 0. A type that nothing recognises is dropped.
void KovaEngine::receive(const shell::ScriptMessage& message)
{
    if (!message.body.isObject())
        return;
    const QJsonObject body = message.body.toObject();
    const QJsonValue typeValue = body.value(QStringLiteral("type"));
    if (!typeValue.isString())
        return;
    const QString type = typeValue.toString();
    const auto text = [&](const char* key) { return body.value(QLatin1String(key)).toString(); };
    const auto flag = [&](const char* key) { return body.value(QLatin1String(key)).toBool(false); };
    const auto number = [&](const char* key) { return body.value(QLatin1String(key)).toDouble(0); };

    if (type == QLatin1String("_state")) {
        const QString state = text("state");
        if (state == QLatin1String("loaded")) {
            // connect() polls this flag. disconnect() leaves it set, since the page stays loaded
            // for the next session.
            m_pageLoaded = true;
        } else if (state == QLatin1String("ready")) {
            setStatus(KovaStatus::ready);
            if (onReady)
                onReady();
        } else if (state == QLatin1String("agent_left") || state == QLatin1String("disconnected")) {
            // While connecting, connect() decides the outcome itself, and after disconnect() the
            // status is idle. A late report from the page must not overwrite either.
            if (m_status == KovaStatus::ready || m_status == KovaStatus::waitingForKova)
                setStatus(KovaStatus::disconnected);
        }
    } else if (type == QLatin1String("_log")) {
        appLog(QStringLiteral("kova engine: ") + text("text"));
    } else if (type == QLatin1String("_transcript")) {
        emitMessage(message::Transcript{text("who") == QLatin1String("user"), text("id"), text("text"), flag("final")});
    } else if (type == QLatin1String("_agent_state")) {
        emitMessage(message::AgentState{text("state")});
    } else if (type == QLatin1String("_mic")) {
        // Kept for the log line in setMic(). The application learns the state from the MicChanged
        // message.
        m_micState = flag("on") ? 1 : 0;
        emitMessage(message::MicChanged{flag("on")});
    } else if (type == QLatin1String("_speaking")) {
        emitMessage(message::UserSpeaking{flag("user")});
    } else if (type == QLatin1String("_levels")) {
        emitMessage(message::Levels{number("kova"), number("user")});
    } else if (type == KovaProtocol::docEffectType) {
        // Document effects have a hook of their own and do not pass through onMessage.
        const spatial::SpatialDocParsed parsed = KovaProtocol::parseDocEffect(body);
        if (parsed.outcome != spatial::SpatialDocParsed::Outcome::Invalid && onDocEffect)
            onDocEffect(parsed);
    } else if (const std::optional<KovaMessage> parsed = KovaProtocol::parse(body)) {
        emitMessage(*parsed);
    }
}

void KovaEngine::emitMessage(const KovaMessage& message)
{
    if (onMessage)
        onMessage(message);
}

void KovaEngine::setStatus(KovaStatus status)
{
    // A repeated status is not announced again: a second "ready" report sends no Status message,
    // though onReady still runs.
    if (status == m_status)
        return;
    m_status = status;
    emitMessage(message::Status{status});
}

} // namespace nuvaro::assistant
