// Typed and spoken turns through the real engine, its shipped page and a
// scripted room: bar texts and tiles beside a given orb, and the waves
// animating with the agent's voice and stopping by themselves.
#include "assistant/experience/KovaExperience.h"

#include "assistant/engine/EngineTestSupport.h"
#include "assistant/panels/KovaBarPanel.h"
#include "assistant/panels/KovaStyle.h"
#include "assistant/panels/KovaTile.h"
#include "assistant/panels/KovaWavesPanel.h"
#include "platform/desktop/ReduceMotion.h"
#include "support/MotionAlwaysOn.h"
#include "shell/ContentController.h"
#include "shell/WebOrigins.h"

#include <gtest/gtest.h>

using namespace nuvaro;
using namespace nuvaro::assistant;
using namespace nuvaro::test;
using namespace std::chrono_literals;

TEST(KovaExperienceEndToEnd, TypedAndSpokenTurnsShowBesideTheOrbAndTheWavesFollowTheVoice)
{
    FakeService service;
    qputenv("NUVARO_API_BASE", service.baseUrl().toString().toUtf8());
    service.onRpc(QStringLiteral("generate_livekit_token"),
                  FakeReply::json(QJsonObject{{"success", true}, {"token", "room-token"}}));
    KovaEngine engine;
    engine.accessToken = []() -> QCoro::Task<std::optional<QString>> {
        std::optional<QString> jwt = makeJwt();
        co_return jwt;
    };
    ASSERT_TRUE(loadEngine(engine));

    platform::ReduceMotion& motion = test::motionAlwaysOn();
    KovaExperience experience(engine, nullptr, &motion);
    KovaWavesView waves(&motion);
    waves.resize(620, 220);
    experience.onActivity = [&](double kova, double user, bool thinking) { waves.target(kova, user, thinking); };

    const QRectF orb(300, 400, 80, 80);
    experience.show(orb, false);
    ASSERT_TRUE(experience.isVisible());
    // Showing the experience is enough to start the connection. The engine then stays in this
    // state until an agent joins the room.
    ASSERT_TRUE(waitUntil([&] { return engine.status() == KovaStatus::waitingForKova; }));
    EXPECT_TRUE(waitUntil([&] { return experience.bar()->status() == QStringLiteral("Waking Kova up\u2026"); }));
    // The agent joining as listening is what moves the engine on to ready, which the typed turn
    // below relies on.
    runInPage(engine.page(), QStringLiteral("__addAgent('agent-1', 'listening')"));
    ASSERT_TRUE(waitUntil([&] { return engine.status() == KovaStatus::ready; }));
    // Under the orb, centred on it.
    EXPECT_EQ(experience.bar()->frame().x(), 150);
    // Y grows upwards here, so y plus height is a frame's top edge. The orb's bottom edge is at
    // 400 and the bar's top edge at 390, a gap of 10. Across, the orb's centre is 340, and a
    // 380-wide bar centred there starts at 150.
    EXPECT_EQ(experience.bar()->frame().y() + experience.bar()->frame().height(), orb.y() - 10);

    // A typed turn.
    experience.bar()->onSubmit(QStringLiteral("hello kova"));
    // Joining all the sent texts also shows that the turn went out once: a second copy would add a
    // separator and more text.
    ASSERT_TRUE(waitUntil([&] {
        return runInPage(engine.page(), QStringLiteral("window.__sent.map(s => s.text).join('|')")).toString()
               == QStringLiteral("hello kova");
    }));
    EXPECT_EQ(experience.bar()->status(), QStringLiteral("Thinking\u2026"));
    // The chunks alone add up to "Hi there". The exclamation mark comes only with full_text, so
    // the wait below ends only once the completed text has taken the place of the streamed one.
    runInPage(engine.page(), QStringLiteral(
        "__agentData({type: 'text_chunk', stream_id: 's1', chunk: 'Hi '}, 'agent-1');"
        "__agentData({type: 'text_chunk', stream_id: 's1', chunk: 'there'}, 'agent-1');"
        "__agentData({type: 'text_complete', stream_id: 's1', full_text: 'Hi there!'}, 'agent-1'); true"));
    ASSERT_TRUE(waitUntil([&] {
        // value(0) gives null for an empty list and the cast passes null on, so the wait simply
        // polls again until the first tile exists.
        auto* tile = qobject_cast<ConversationTile*>(experience.tiles().value(0));
        return tile && tile->text() == QStringLiteral("Hi there!");
    }));
    // The three events share one stream id and fill one tile.
    EXPECT_EQ(experience.tiles().size(), 1);
    // No status at all, which is different from an empty one: the "Thinking…" line is gone once
    // the reply is complete.
    EXPECT_EQ(experience.bar()->status(), std::nullopt);
    KovaTile* typed = experience.tiles()[0];
    EXPECT_EQ(typed->panel()->frame().x(), 150);
    // The tile hangs under the bar as the bar hangs under the orb: its top edge is 10 below the
    // bar's bottom edge.
    EXPECT_EQ(typed->panel()->frame().y() + typed->panel()->frame().height(), experience.bar()->frame().y() - 10);

    // A spoken turn: the user's final transcript, then the agent's reply.
    shell::ScriptMessage spoken;
    // The transcript is handed to the controller as a script message, with the handler name,
    // origin and main-frame flag filled in, so it takes the message route into the engine instead
    // of a direct call.
    spoken.name = KovaEngine::kHandlerName;
    spoken.body = QJsonObject{{"type", "_transcript"}, {"who", "user"}, {"id", "t1"}, {"text", "what's on today"},
                              {"final", true}};
    spoken.origin = shell::origins::webApp();
    spoken.isMainFrame = true;
    engine.controller().deliver(spoken, {});
    // The spoken words open a tile of their own, before any reply has come.
    ASSERT_TRUE(waitUntil([&] { return experience.tiles().size() == 2; }));
    auto* said = qobject_cast<ConversationTile*>(experience.tiles()[1]);
    ASSERT_NE(said, nullptr);
    EXPECT_EQ(said->userLabel()->fullText(), QStringLiteral("what's on today"));
    // A new stream id, yet the reply lands in the tile that already holds the user's words. No
    // text_complete follows, so the chunk alone must show.
    runInPage(engine.page(), QStringLiteral(
        "__agentData({type: 'text_chunk', stream_id: 's2', chunk: 'Two meetings.'}, 'agent-1'); true"));
    ASSERT_TRUE(waitUntil([&] { return said->text() == QStringLiteral("Two meetings."); }));
    // The newest tile nearest the bar.
    EXPECT_GT(said->panel()->frame().y(), typed->panel()->frame().y());

    // The agent speaks: the waves animate, then stop by themselves.
    runInPage(engine.page(), QStringLiteral("__room.remoteParticipants.get('agent-1').audioLevel = 0.7; true"));
    // The level set in the page reaches the waves only through the engine, the experience and the
    // onActivity callback connected above. These waits run in real time, hence the long limits.
    ASSERT_TRUE(waitUntil([&] { return waves.isTicking() && waves.model().presence > 0.5; }, 10s));
    runInPage(engine.page(), QStringLiteral("__room.remoteParticipants.get('agent-1').audioLevel = 0; true"));
    // Nothing tells the waves to stop: with the level at 0 they must fade and end their own
    // ticking. Presence is then exactly 0, and the frame count shows that they were animated on
    // the way.
    ASSERT_TRUE(waitUntil([&] { return !waves.isTicking(); }, 15s));
    EXPECT_EQ(waves.model().presence, 0);
    EXPECT_GT(waves.frames(), 30u);
}
