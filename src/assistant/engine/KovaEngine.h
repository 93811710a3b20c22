#pragma once

#include "assistant/KovaAgentLink.h"
#include "assistant/KovaMessage.h"
#include "spatial/documents/SpatialDocEffect.h"

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QDateTime>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QWebEnginePage;
class QWebEngineProfile;

namespace nuvaro::shell {
class ContentController;
struct ScriptMessage;
} // namespace nuvaro::shell

namespace nuvaro::assistant {

// The assistant's engine: one real-time session with the agent, run by the
// room client and our engine script in a hidden web page.
//
// The page is a web page with no view, in an off-the-record profile of its
// own, made on the first connection attempt and kept while the process
// lives. Its document is the two shipped scripts inline, with the web app's
// origin (base "/kova-desktop-engine"), so that its microphone requests pass
// isTrustedMediaOrigin(). It reports through the message handler
// "kovaEngine" of a content controller of the engine's own (only the page's
// main frame of that origin is heard); the application calls it through
// call(). Main thread only.
//
// The session: ensureConnected() asks the service for a room token and the
// conversation id, waits for the page and has it join the room; every
// failure ends in false with a failure message (or the status alone for
// sign-in and consent problems). Status changes reach onMessage as
// message::Status.
class KovaEngine final : public QObject, public KovaAgentLink {
    Q_OBJECT
public:
    // The rate of page messages the engine's bridge takes: a fast streamed
    // reply (around 100 chunks a second) with the levels (20 a second) stays
    // well under it.
    static constexpr int kMessageBurst = 2000;
    static constexpr int kMessagesPerSecond = 600;
    // The page is waited for with at most kPageChecks checks this far apart.
    static constexpr int kPageChecks = 100;
    static constexpr std::chrono::milliseconds kPageCheckInterval{100};
    static constexpr std::chrono::seconds kRpcTimeout{15};
    // How long setMic() lets the page's capture settle before it logs.
    static constexpr std::chrono::seconds kMicSettle{1};

    // The instance of the application, made on first use.
    static KovaEngine& shared();

    explicit KovaEngine(QObject* parent = nullptr);
    ~KovaEngine() override;

    // Hooks, installed by the application.
    // The user's current access token (a JWT), or none when signed out.
    std::function<QCoro::Task<std::optional<QString>>()> accessToken;
    // Every agent message and engine event.
    std::function<void(const KovaMessage&)> onMessage;
    // Every document effect from the agent that parses as an effect or as
    // unsupported (an invalid one is dropped without reply); answering it
    // is the receiver's.
    std::function<void(const spatial::SpatialDocParsed&)> onDocEffect;
    // Told each time the page reports the agent session ready (after the
    // status report).
    std::function<void()> onReady;

    KovaStatus status() const { return m_status; }
    bool pageLoaded() const { return m_pageLoaded; }
    // The page (none before the first connection attempt or makePage()).
    QWebEnginePage* page() const;
    // The controller the page reports through.
    shell::ContentController& controller() { return *m_controller; }

    // Makes the page now, when there is none (the first connection attempt
    // does it otherwise). Refuses every request not to 127.0.0.1 when
    // `loopbackOnly` (for tests).
    void makePage(bool loopbackOnly = false);

    // onMessage, for the assistant's on-screen side.
    void setMessageHandler(std::function<void(const KovaMessage&)> handler) override { onMessage = std::move(handler); }

    // True when a session exists or is made; concurrent callers share one
    // attempt.
    QCoro::Task<bool> ensureConnected() override;
    // Sends the user's text (connecting first); extras null.
    QCoro::Task<bool> send(QString text) override;
    // The same with extras {"selection": selection or null} (Spatial Mode).
    QCoro::Task<bool> send(QString text, std::optional<QJsonObject> selection);
    // Publishes `object` to the agent, only while ready or waiting for the
    // agent with the page loaded; false otherwise without connecting.
    QCoro::Task<bool> publish(QJsonObject object);
    // Answers a confirmation or a card (no status check).
    QCoro::Task<bool> confirm(KovaConfirmation confirmation, bool yes) override;
    QCoro::Task<bool> respond(KovaCard card, QString action) override;
    // Switches the microphone; on connects first.
    QCoro::Task<bool> setMic(bool on) override;
    // Leaves the room and returns to idle; the page stays.
    void disconnect();

    static std::optional<QString> userId(const QString& jwt);
    static std::optional<KovaMessage> parse(const QJsonObject& object);

    // Runs `expression` in the page with `arguments` bound as local names
    // (each key a JavaScript identifier) and awaits it: true when its
    // promise resolved. The arguments reach the page as one JSON text,
    // never as code. Calls may overlap; a renderer that dies fails those
    // pending. Without a page, false at once.
    QCoro::Task<bool> call(QString expression, QJsonObject arguments);

    // The handler names of the page's reports and of call()'s answers.
    static const QString kHandlerName;
    static const QString kCallHandlerName;

private:
    struct PendingCall;
    class Attempt;

    void setStatus(KovaStatus status);
    void emitMessage(const KovaMessage& message);
    void receive(const shell::ScriptMessage& message);
    void callAnswered(const shell::ScriptMessage& message);
    void finishCall(qint64 id, bool ok, const QString& error);
    void failAllCalls(const QString& error);
    void loadPage();

    QCoro::Task<bool> connect();
    QCoro::Task<bool> sendWith(QString text, QJsonValue extras);
    QCoro::Task<void> refreshJwtIfStale();
    QCoro::Task<std::optional<QString>> currentToken();
    static QCoro::Task<std::optional<QJsonObject>> rpc(QString name, QJsonObject body, QString jwt);
    static QCoro::Task<std::optional<QString>> conversationId(QString jwt);

    std::unique_ptr<shell::ContentController> m_controller;
    QWebEngineProfile* m_profile = nullptr;
    QPointer<QWebEnginePage> m_page;
    std::shared_ptr<void> m_gate;
    KovaStatus m_status = KovaStatus::idle;
    bool m_pageLoaded = false;
    // The page's last "_mic" report: 1 on, 0 off; -1 without a page.
    int m_micState = -1;
    std::shared_ptr<Attempt> m_attempt;
    QDateTime m_jwtSentAt;
    qint64 m_nextCallId = 1;
    QHash<qint64, std::shared_ptr<PendingCall>> m_calls;
};

} // namespace nuvaro::assistant
