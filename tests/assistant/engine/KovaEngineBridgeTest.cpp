/*
 * Tests the engine with a real web engine page, from the page's script to the C++ callbacks. One
 * test streams a long reply through the scripted room, one shows that another page of the same
 * origin has no way to the engine, and one asks for microphone and camera. All of them depend on
 * the event loop running, so they wait with waitUntil() and not by blocking.
 */
#include "EngineTestSupport.h"

#include "shell/ContentController.h"
#include "shell/WebOrigins.h"
#include "support/PrivatePulse.h"

#include <QEventLoop>
#include <QTimer>
#include <QWebEngineProfile>

#include <gtest/gtest.h>

using namespace nuvaro;
using namespace nuvaro::assistant;
using namespace nuvaro::test;
using namespace std::chrono_literals;

namespace {

QUrl pageBase()
{
    QUrl base = shell::origins::webApp();
    base.setPath(QStringLiteral("/kova-desktop-engine"));
    return base;
}

// The page joined the scripted room with an agent present.
bool connectWithAgent(KovaEngine& engine, FakeService& service)
{
    // Set before the engine connects, so that its token request goes to the fake service.
    qputenv("NUVARO_API_BASE", service.baseUrl().toString().toUtf8());
    service.onRpc(QStringLiteral("generate_livekit_token"),
                  FakeReply::json(QJsonObject{{"success", true}, {"token", "room"}}));
    engine.accessToken = []() -> QCoro::Task<std::optional<QString>> {
        std::optional<QString> jwt = makeJwt();
        co_return jwt;
    };
    // await() gives no value on a timeout, so comparing with true treats a timeout and a refused
    // connection alike.
    if (!loadEngine(engine) || await(engine.ensureConnected()) != true)
        return false;
    // __addAgent() works on window.__room, which exists only once a Room has been constructed, so
    // the agent is added after the connection is made.
    runInPage(engine.page(), QStringLiteral("__addAgent('agent-1', 'listening')"));
    return waitUntil([&] { return engine.status() == KovaStatus::ready; });
}

} // namespace

TEST(KovaEngineBridge, AFastStreamedReplyWithLevelsArrivesWhole)
{
    // Declared before the engine and therefore destroyed after it, so the service is there for as
    // long as the engine may use it.
    FakeService service;
    KovaEngine engine;
    ASSERT_TRUE(connectWithAgent(engine, service));
    QString received;
    int levels = 0;
    bool complete = false;
    engine.onMessage = [&](const KovaMessage& m) {
        if (const auto* chunk = std::get_if<message::TextChunk>(&m))
            received += chunk->chunk;
        else if (std::holds_alternative<message::Levels>(m))
            ++levels;
        else if (std::holds_alternative<message::TextComplete>(m))
            complete = true;
    };
    // 400 chunks at 100 a second while the agent's level moves (so the page
    // reports levels all along).
    runInPage(engine.page(), QStringLiteral(R"JS(
        (function () {
          var n = 0, agent = __room.remoteParticipants.get('agent-1');
          var timer = setInterval(function () {
            agent.audioLevel = (n % 10) / 10; window.__n = n;
            if (n < 400) { __agentData({type: 'text_chunk', stream_id: 's', chunk: n + ';'}, 'agent-1'); n++; }
            else { clearInterval(timer); __agentData({type: 'text_complete', stream_id: 's'}, 'agent-1'); }
          }, 10);
          return true;
        })()
    )JS"));
    // The stream takes about 4 seconds. On failure the message shows the characters received and
    // the page's own counter, which tells a stalled page from lost messages.
    ASSERT_TRUE(waitUntil([&] { return complete; }, 30s)) << received.size() << " chars, " << levels << " levels, n="
                                                            << runInPage(engine.page(), QStringLiteral("String(window.__n)")).toString().toStdString();
    // The text is 0;1;2; and so on up to 399; which makes 1490 characters. A lost, doubled or
    // misplaced chunk would make it differ.
    QString expected;
    for (int n = 0; n < 400; ++n)
        expected += QString::number(n) + QLatin1Char(';');
    EXPECT_EQ(received, expected);
    // The agent's level steps through 0 to 0.9 over and over, so level reports must have arrived
    // in between the text chunks.
    EXPECT_GT(levels, 10);
}

TEST(KovaEngineBridge, TheWebAppInAnotherPageCannotReachTheEngine)
{
    KovaEngine engine;
    engine.makePage(true);
    ASSERT_TRUE(waitUntil([&] { return engine.pageLoaded(); }));
    int readies = 0;
    engine.onReady = [&] { ++readies; };

    // The main window's controller and a page of the web app's origin.
    shell::ContentController shared;
    QWebEngineProfile profile;
    shared.attachProfile(&profile);
    QWebEnginePage webApp(&profile);
    shared.attachPage(&webApp);
    shared.documentWillLoad(&webApp, pageBase());
    bool loaded = false;
    QObject::connect(&webApp, &QWebEnginePage::loadFinished, [&](bool) { loaded = true; });
    // The base URL gives this local markup the web app's origin without fetching anything.
    webApp.setHtml(QStringLiteral("<html><body></body></html>"), pageBase());
    ASSERT_TRUE(waitUntil([&] { return loaded; }));
    // If any link of the chain up to kovaEngine is undefined, the call throws and the script
    // yields none; posted would mean that the handler is reachable.
    EXPECT_EQ(runInPage(&webApp, QStringLiteral(
                                     "try { window.webkit.messageHandlers.kovaEngine.postMessage("
                                     "{type: '_state', state: 'ready'}); 'posted' } catch (e) { 'none' }"))
                  .toString(),
              QStringLiteral("none"));
    // There is no condition to wait for when nothing should happen, so the loop runs for half a
    // second to give a stray message time to arrive.
    QEventLoop settle;
    QTimer::singleShot(500, &settle, &QEventLoop::quit);
    settle.exec();
    EXPECT_EQ(readies, 0);
    EXPECT_EQ(engine.status(), KovaStatus::idle);
}

TEST(KovaEngineBridge, ThePageGetsTheMicrophoneAndNoCamera)
{
    PrivatePulse pulse;
    ASSERT_FALSE(pulse.server().isEmpty());
    ASSERT_TRUE(pulse.addMicrophone());
    // Points the audio client at the private server, and has to be set before the page first asks
    // for audio.
    qputenv("PULSE_SERVER", pulse.server());
    KovaEngine engine;
    ASSERT_TRUE(loadEngine(engine));
    runInPage(engine.page(), QStringLiteral(R"JS(
        window.__media = {};
        [['audio', {audio: true}], ['video', {video: true}], ['both', {audio: true, video: true}]].forEach(function (c) {
          navigator.mediaDevices.getUserMedia(c[1]).then(function (s) {
            var t = s.getAudioTracks()[0];
            window.__media[c[0]] = t ? t.readyState : 'no audio';
          }, function (e) { window.__media[c[0]] = 'refused'; });
        });
        true
    )JS"));
    // The three requests finish in their own time and each writes one key, whether granted or
    // rejected, so three keys mean that all are settled.
    ASSERT_TRUE(waitUntil([&] {
        return runInPage(engine.page(), QStringLiteral("Object.keys(window.__media).length")).toInt() == 3;
    }));
    EXPECT_EQ(runInPage(engine.page(), QStringLiteral("window.__media.audio")).toString(), QStringLiteral("live"));
    EXPECT_EQ(runInPage(engine.page(), QStringLiteral("window.__media.video")).toString(), QStringLiteral("refused"));
    // A request for both is rejected as a whole and not cut down to the microphone alone.
    EXPECT_EQ(runInPage(engine.page(), QStringLiteral("window.__media.both")).toString(), QStringLiteral("refused"));
}
