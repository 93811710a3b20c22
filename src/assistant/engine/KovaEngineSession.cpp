// The engine's session: connecting, the shared attempt, the token refresh
// and the operations the application talks to the agent with.
#include "assistant/engine/KovaEngine.h"

#include "assistant/KovaProtocol.h"
#include "platform/AppLog.h"
#include "platform/Async.h"
#include "platform/Deployment.h"
#include "platform/net/ServiceClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPromise>
#include <QTimeZone>
#include <QUuid>
#include <QWebEnginePage>
#include <QWebEngineScript>

#include <qcoro/qcorofuture.h>

namespace nuvaro::assistant {

// Held both by m_attempt and by the completion handler, so the promise stays valid after m_attempt
// has let go of it.
class KovaEngine::Attempt {
public:
    QPromise<bool> promise;
};

// The first caller starts connect() and the others wait on futures of the same promise, so one
// result answers them all. An existing session returns true without any request.
QCoro::Task<bool> KovaEngine::ensureConnected()
{
    if (m_status == KovaStatus::ready || m_status == KovaStatus::waitingForKova)
        co_return true;
    if (const std::shared_ptr<Attempt> running = m_attempt) {
        QFuture<bool> future = running->promise.future();
        const bool ok = co_await future;
        co_return ok;
    }
    auto attempt = std::make_shared<Attempt>();
    attempt->promise.start();
    // Set before connect() is called, because a QCoro task runs at once up to its first suspension
    // and reports "connecting" on the way. A caller that comes in from that report then joins this
    // attempt and does not start a second one.
    m_attempt = attempt;
    QFuture<bool> future = attempt->promise.future();
    QPointer<KovaEngine> self(this);
    QCoro::connect(connect(), this, [self, attempt](bool ok) {
        // Cleared before the result is given out, so a caller that resumes with false can begin a
        // new attempt. The comparison keeps a newer attempt from being cleared by an older one.
        if (self && self->m_attempt == attempt)
            self->m_attempt.reset();
        attempt->promise.addResult(ok);
        attempt->promise.finish();
    });
    const bool ok = co_await future;
    co_return ok;
}

QCoro::Task<std::optional<QString>> KovaEngine::currentToken()
{
    if (!accessToken)
        co_return std::nullopt;
    std::optional<QString> token = co_await accessToken();
    // An empty token counts as signed out.
    if (token && token->isEmpty())
        token.reset();
    co_return token;
}

// Goes in order through the user's token, the user id inside it, the room token, the conversation
// and the page, and then joins the room. Each failing step sets a final status before it sends its
// Failure message, so a receiver that clears its status line on the status does not wipe out the
// failure.
QCoro::Task<bool> KovaEngine::connect()
{
    setStatus(KovaStatus::connecting);
    const std::optional<QString> jwt = co_await currentToken();
    if (!jwt) {
        setStatus(KovaStatus::signedOut);
        co_return false;
    }
    // The id is read from the token itself, and a token without a readable one is treated as
    // signed out.
    const std::optional<QString> user = KovaProtocol::userId(*jwt);
    if (!user) {
        setStatus(KovaStatus::signedOut);
        co_return false;
    }
    const QJsonObject request = KovaProtocol::tokenRequest(*user, platform::Clock::current().now());
    const QString tokenName = QString(KovaProtocol::tokenRpc);
    const std::optional<QJsonObject> answer = co_await rpc(tokenName, request, *jwt);
    if (!answer) {
        setStatus(KovaStatus::disconnected);
        emitMessage(message::Failure{QStringLiteral("Could not reach Kova. Check your connection.")});
        co_return false;
    }
    const QJsonValue success = answer->value(QStringLiteral("success"));
    const QJsonValue token = answer->value(QStringLiteral("token"));
    // Both fields are checked by type: {"success": "true"} is refused because the value is a text.
    // An answer with the consent code sets consentRequired and sends no Failure, as that status is
    // enough for the receiver to explain it.
    if (!(success.isBool() && success.toBool() && token.isString())) {
        if (answer->value(QStringLiteral("error_code")).toString() == QLatin1String("AI_CONSENT_REQUIRED")) {
            setStatus(KovaStatus::consentRequired);
            co_return false;
        }
        const QJsonValue error = answer->value(QStringLiteral("error"));
        setStatus(KovaStatus::disconnected);
        emitMessage(message::Failure{error.isString() ? error.toString() : QStringLiteral("Could not join Kova")});
        co_return false;
    }
    // Joining does not depend on this. Without a conversation the page gets null in its place.
    const std::optional<QString> conversation = co_await conversationId(*jwt);

    if (!m_pageLoaded) {
        if (!m_page)
            makePage();
        // At most 100 checks 100 ms apart, so about ten seconds. Each sleep returns to the event
        // loop, where receive() can take the "loaded" report. The page may already exist and still
        // be loading from an earlier attempt, so making it and waiting for it are separate tests.
        for (int check = 0; check < kPageChecks && !m_pageLoaded; ++check) {
            const std::chrono::milliseconds interval = kPageCheckInterval;
            co_await platform::Clock::current().sleep(interval);
        }
        if (!m_pageLoaded) {
            setStatus(KovaStatus::disconnected);
            emitMessage(message::Failure{QStringLiteral("Kova could not start")});
            co_return false;
        }
    }
    const QJsonObject options{
        {QStringLiteral("url"), KovaProtocol::livekitURL().toString()},
        {QStringLiteral("token"), token.toString()},
        {QStringLiteral("jwt"), *jwt},
        {QStringLiteral("timezone"), QString::fromUtf8(QTimeZone::systemTimeZoneId())},
        {QStringLiteral("conversationId"), conversation ? QJsonValue(*conversation) : QJsonValue(QJsonValue::Null)},
    };
    const QString expression = QStringLiteral("kovaEngine.connect(o)");
    const QJsonObject arguments{{QStringLiteral("o"), options}};
    const bool ok = co_await call(expression, arguments);
    // A resolved call means that the room was joined while the agent is still awaited; receive()
    // moves the status on to ready.
    setStatus(ok ? KovaStatus::waitingForKova : KovaStatus::disconnected);
    // refreshJwtIfStale() counts the token's age from here, so a failed join leaves the old time.
    if (ok)
        m_jwtSentAt = platform::Clock::current().now();
    else
        emitMessage(message::Failure{QStringLiteral("Could not connect to Kova")});
    co_return ok;
}

// Brings the answer shapes into one object: an object stays as it is, [{"id": "a"}] gives {"id":
// "a"}, and the text "a" gives {"value": "a"}. A failed request, an empty array and other values
// give none. The arguments are taken by value because the coroutine outlives the caller's
// expressions.
QCoro::Task<std::optional<QJsonObject>> KovaEngine::rpc(QString name, QJsonObject body, QString jwt)
{
    platform::ServiceClient client(platform::Deployment::apiBase());
    const QJsonValue payload(body);
    const std::optional<QString> bearer(jwt);
    const std::chrono::milliseconds timeout = kRpcTimeout;
    const platform::JsonResult result = co_await client.rpc(name, payload, bearer, timeout);
    if (!result.ok() || !result.value().isSuccess())
        co_return std::nullopt;
    const QJsonValue json = result.value().json;
    if (json.isObject())
        co_return json.toObject();
    if (json.isArray()) {
        const QJsonArray array = json.toArray();
        if (!array.isEmpty() && array.first().isObject())
            co_return array.first().toObject();
        co_return std::nullopt;
    }
    if (json.isString())
        co_return QJsonObject{{QStringLiteral("value"), json.toString()}};
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> KovaEngine::conversationId(QString jwt)
{
    const QString name = QStringLiteral("ensure_kova_conversation");
    const QJsonObject empty;
    const std::optional<QJsonObject> answer = co_await rpc(name, empty, jwt);
    if (!answer)
        co_return std::nullopt;
    // The first key that is present decides, even when its value is no text: {"value": null, "id":
    // "a"} gives none. "value" is where rpc() puts a plain text answer.
    for (const char* key : {"value", "ensure_kova_conversation", "id"}) {
        const auto found = answer->constFind(QLatin1String(key));
        if (found != answer->constEnd())
            co_return found->isString() ? std::optional<QString>(found->toString()) : std::nullopt;
    }
    co_return std::nullopt;
}

// Gives the page a newer token once the last one is older than the limit; an age of exactly the
// limit is still fresh. When the token is missing or the call fails the time stays unchanged, so
// the next send tries again.
QCoro::Task<void> KovaEngine::refreshJwtIfStale()
{
    const QDateTime now = platform::Clock::current().now();
    if (m_jwtSentAt.isValid() && m_jwtSentAt.msecsTo(now) <= KovaProtocol::jwtResendAfter.count())
        co_return;
    const std::optional<QString> jwt = co_await currentToken();
    if (!jwt)
        co_return;
    const QString expression = QStringLiteral("kovaEngine.refreshJwt(jwt)");
    const QJsonObject arguments{{QStringLiteral("jwt"), *jwt}};
    if (co_await call(expression, arguments))
        m_jwtSentAt = platform::Clock::current().now();
}

QCoro::Task<bool> KovaEngine::sendWith(QString text, QJsonValue extras)
{
    if (!co_await ensureConnected())
        co_return false;
    // The result is not checked: the text is sent even when the refresh failed.
    co_await refreshJwtIfStale();
    const QString expression = QStringLiteral("kovaEngine.send(text, clientId, extras)");
    const QJsonObject arguments{
        {QStringLiteral("text"), text},
        {QStringLiteral("clientId"), QUuid::createUuid().toString(QUuid::WithoutBraces).toLower()},
        {QStringLiteral("extras"), extras},
    };
    const bool ok = co_await call(expression, arguments);
    co_return ok;
}

QCoro::Task<bool> KovaEngine::send(QString text)
{
    const QJsonValue extras(QJsonValue::Null);
    const bool ok = co_await sendWith(text, extras);
    co_return ok;
}

QCoro::Task<bool> KovaEngine::send(QString text, std::optional<QJsonObject> selection)
{
    const QJsonValue extras(QJsonObject{
        {QStringLiteral("selection"), selection ? QJsonValue(*selection) : QJsonValue(QJsonValue::Null)}});
    const bool ok = co_await sendWith(text, extras);
    co_return ok;
}

QCoro::Task<bool> KovaEngine::publish(QJsonObject object)
{
    if (!(m_status == KovaStatus::ready || m_status == KovaStatus::waitingForKova) || !m_pageLoaded)
        co_return false;
    const QString expression = QStringLiteral("kovaEngine.respond(obj)");
    const QJsonObject arguments{{QStringLiteral("obj"), object}};
    const bool ok = co_await call(expression, arguments);
    co_return ok;
}

// Uses the same page function as publish(), but leaves the outcome to the page. Without a page
// call() answers false at once.
QCoro::Task<bool> KovaEngine::confirm(KovaConfirmation confirmation, bool yes)
{
    const QString expression = QStringLiteral("kovaEngine.respond(obj)");
    const QJsonObject arguments{{QStringLiteral("obj"), KovaProtocol::confirmationResponse(confirmation, yes)}};
    const bool ok = co_await call(expression, arguments);
    co_return ok;
}

QCoro::Task<bool> KovaEngine::respond(KovaCard card, QString action)
{
    const QString expression = QStringLiteral("kovaEngine.respond(obj)");
    const QJsonObject arguments{{QStringLiteral("obj"), KovaProtocol::cardResponse(card, action)}};
    const bool ok = co_await call(expression, arguments);
    co_return ok;
}

// Switching off does not connect, since without a loaded page there is nothing to switch off.
QCoro::Task<bool> KovaEngine::setMic(bool on)
{
    if (on && !co_await ensureConnected())
        co_return false;
    if (!m_pageLoaded)
        co_return false;
    const QString expression = QStringLiteral("kovaEngine.setMic(on)");
    const QJsonObject arguments{{QStringLiteral("on"), on}};
    const bool ok = co_await call(expression, arguments);
    const std::chrono::milliseconds settle = kMicSettle;
    // The result is held back for this time, on failure too. MicChanged arrives on its own path
    // and can come earlier, so the microphone's state is to be followed there and not through this
    // return.
    co_await platform::Clock::current().sleep(settle);
    appLog(QStringLiteral("kova engine: mic %1 -> capture state %2 (0 none, 1 active, 2 muted)")
               .arg(on ? QStringLiteral("on") : QStringLiteral("off"))
               .arg(m_page ? m_micState : -1));
    co_return ok;
}

void KovaEngine::disconnect()
{
    if (m_page) {
        // Run directly and not through call(), as nobody waits for the outcome. The test for
        // window.kovaEngine covers a page whose script has not run yet.
        m_page->runJavaScript(QStringLiteral("window.kovaEngine && kovaEngine.disconnect()"),
                              QWebEngineScript::MainWorld);
        m_micState = 0;
    }
    // Idle is set without waiting for the page, and receive() then ignores the "disconnected"
    // report that may follow.
    setStatus(KovaStatus::idle);
}

} // namespace nuvaro::assistant
