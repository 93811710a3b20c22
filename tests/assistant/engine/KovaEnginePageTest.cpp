/*
 * Tests how the engine handles what its page reports and what it asks of the page. The first tests
 * hand messages directly to the engine's controller, so they need no page, and a Recorder collects
 * what comes out. The later ones load a real page and check the result of call() when it succeeds,
 * is rejected, overlaps another call or loses its process. A call must finish with true or false
 * in each of these cases, since its caller is waiting for it.
 */
#include "EngineTestSupport.h"

#include "shell/ContentController.h"
#include "shell/WebOrigins.h"
#include "support/LogCapture.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace nuvaro;
using namespace nuvaro::assistant;
using namespace nuvaro::test;

namespace {

// Builds the message a page's script would have posted and gives it to the controller. The
// defaults are the accepted sender, the web app's origin in the main frame, so a test changes only
// the part it is about.
void deliver(KovaEngine& engine, const QJsonValue& body, bool mainFrame = true, QUrl origin = shell::origins::webApp())
{
    shell::ScriptMessage message;
    message.name = KovaEngine::kHandlerName;
    message.body = body;
    message.origin = origin;
    message.isMainFrame = mainFrame;
    engine.controller().deliver(message, {});
}

// Text that does not parse gives an empty object and no error, so a typing mistake in a case would
// act like a message without a type.
QJsonObject json(const char* text) { return QJsonDocument::fromJson(text).object(); }

const QString kEffectId = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
const QString kDocId = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");

// A "doc_effect" message closing the card, with `key` set to `value` (an
// undefined value removes it).
QJsonObject docEffect(const char* key = nullptr, const QJsonValue& value = {})
{
    QJsonObject m{{"type", "doc_effect"}, {"effect_id", kEffectId}, {"v", 1}, {"action", "close"}, {"doc", kDocId}};
    if (key && value.isUndefined())
        m.remove(QLatin1String(key));
    else if (key)
        m.insert(QLatin1String(key), value);
    return m;
}

// What docEffect() without arguments must be parsed into. Both use the same ids, and the fields
// not set here must have kept their defaults.
spatial::SpatialDocParsed closeEffect()
{
    spatial::SpatialDocEffect effect;
    effect.effectId = kEffectId;
    effect.action = spatial::SpatialDocEffect::Action::Close;
    effect.doc = kDocId;
    return spatial::SpatialDocParsed::valid(effect);
}

// Collects what the engine hands to its callbacks. These hold the Recorder's address, so it must
// not be moved after attach() and must last as long as messages are delivered.
struct Recorder {
    std::vector<KovaMessage> messages;
    std::vector<spatial::SpatialDocParsed> effects;
    int readyCalls = 0;
    std::vector<size_t> readyAfter; // messages seen when onReady ran
    void attach(KovaEngine& engine)
    {
        engine.onMessage = [this](const KovaMessage& m) { messages.push_back(m); };
        engine.onDocEffect = [this](const spatial::SpatialDocParsed& p) { effects.push_back(p); };
        engine.onReady = [this] {
            ++readyCalls;
            readyAfter.push_back(messages.size());
        };
    }
};

} // namespace

TEST(KovaEnginePage, MessagesReachTheirReceiversAsTheTableSays)
{
    struct Case {
        const char* name;
        QJsonValue body;
        std::vector<KovaMessage> expected;
        std::vector<spatial::SpatialDocParsed> effects = {};
    };
    // Matching is exact: User is not user, so that transcript counts as not the user's. A field of
    // the wrong type falls back to its default and the message still goes out, as with the level
    // given as text, which becomes 0. An effect with good ids but an unknown version or action is
    // passed on as unsupported, while one without a usable effect id reaches no receiver.
    const std::vector<Case> cases = {
        {"array", QJsonArray{1, 2}, {}},
        {"text", QJsonValue(QStringLiteral("_state")), {}},
        {"no type", json(R"({"state":"ready"})"), {}},
        {"type not a text", json(R"({"type":5})"), {}},
        {"transcript of User", json(R"({"type":"_transcript","who":"User","id":"a","text":"hi","final":true})"),
         {message::Transcript{false, "a", "hi", true}}},
        {"transcript of user", json(R"({"type":"_transcript","who":"user","text":"hi"})"),
         {message::Transcript{true, "", "hi", false}}},
        {"transcript without who", json(R"({"type":"_transcript"})"), {message::Transcript{false, "", "", false}}},
        {"levels with a text", json(R"({"type":"_levels","kova":"0.5","user":0.25})"), {message::Levels{0, 0.25}}},
        {"agent state", json(R"({"type":"_agent_state","state":"thinking"})"), {message::AgentState{"thinking"}}},
        {"mic", json(R"({"type":"_mic","on":true})"), {message::MicChanged{true}}},
        {"mic not a bool", json(R"({"type":"_mic","on":"yes"})"), {message::MicChanged{false}}},
        {"speaking", json(R"({"type":"_speaking","user":true})"), {message::UserSpeaking{true}}},
        {"doc effect without a usable id", json(R"({"type":"doc_effect","effect_id":"e1"})"), {}},
        {"doc effect", docEffect(), {}, {closeEffect()}},
        {"doc effect of version 2", docEffect("v", 2), {},
         {spatial::SpatialDocParsed::unsupported(kEffectId, kDocId)}},
        {"doc effect with an unknown action", docEffect("action", "Close"), {},
         {spatial::SpatialDocParsed::unsupported(kEffectId, kDocId)}},
        {"doc effect without effect id", docEffect("effect_id", QJsonValue::Undefined), {}},
        {"doc effect type in other case", docEffect("type", "Doc_effect"), {}},
        {"unknown type", json(R"({"type":"agent_mood"})"), {}},
        {"known type in other case", json(R"({"type":"Agent_Done"})"), {}},
        {"agent message", json(R"({"type":"agent_done"})"), {message::Done{}}},
        {"loaded", json(R"({"type":"_state","state":"loaded"})"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new engine for each row, so that no state carries over from the row before.
        KovaEngine engine;
        Recorder recorder;
        recorder.attach(engine);
        deliver(engine, c.body);
        EXPECT_EQ(recorder.messages, c.expected);
        EXPECT_EQ(recorder.effects, c.effects);
        // No row may move the status, not even the state report loaded.
        EXPECT_EQ(engine.status(), KovaStatus::idle);
    }
}

TEST(KovaEnginePage, StateReportsMoveTheStatusAndReadyCallsOnReadyEveryTime)
{
    KovaEngine engine;
    Recorder recorder;
    recorder.attach(engine);
    LogCapture log;

    // agent_left and disconnected while idle change nothing.
    deliver(engine, json(R"({"type":"_state","state":"agent_left"})"));
    deliver(engine, json(R"({"type":"_state","state":"disconnected"})"));
    deliver(engine, json(R"({"type":"_state","state":"whatever"})"));
    EXPECT_TRUE(recorder.messages.empty());

    deliver(engine, json(R"({"type":"_state","state":"ready"})"));
    deliver(engine, json(R"({"type":"_state","state":"ready"})"));
    EXPECT_EQ(engine.status(), KovaStatus::ready);
    // One status report, before the first onReady; onReady both times.
    EXPECT_EQ(recorder.messages, std::vector<KovaMessage>{message::Status{KovaStatus::ready}});
    // Each entry is the number of messages recorded when onReady ran. Had onReady come before the
    // status report, the first entry would be 0.
    EXPECT_EQ(recorder.readyAfter, (std::vector<size_t>{1, 1}));

    deliver(engine, json(R"({"type":"_state","state":"agent_left"})"));
    EXPECT_EQ(engine.status(), KovaStatus::disconnected);
    deliver(engine, json(R"({"type":"_state","state":"disconnected"})"));
    // The two messages are ready and disconnected. The second report finds the status already
    // disconnected and adds nothing.
    EXPECT_EQ(recorder.messages.size(), 2u);

    deliver(engine, json(R"({"type":"_log","text":"hello"})"));
    // Document effects, dropped or without a receiver, go without a word.
    deliver(engine, json(R"({"type":"doc_effect"})"));
    // The effect before this had a receiver but no ids; the next one is complete but has no
    // receiver. Neither may leave a line in the log.
    engine.onDocEffect = nullptr;
    deliver(engine, docEffect());
    const QStringList lines = log.messages(QStringLiteral("app"));
    EXPECT_TRUE(lines.contains(QStringLiteral("kova engine: hello"))) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.filter(QStringLiteral("doc_effect")).isEmpty()) << lines.join('\n').toStdString();
}

// Three otherwise valid ready reports, each wrong in just one respect: the frame, the port or the
// scheme.
TEST(KovaEnginePage, OnlyThePagesOwnOriginAndMainFrameAreHeard)
{
    KovaEngine engine;
    Recorder recorder;
    recorder.attach(engine);
    const QJsonObject ready = json(R"({"type":"_state","state":"ready"})");
    deliver(engine, ready, /*mainFrame=*/false);
    QUrl other = shell::origins::webApp();
    // port(443) gives 443 if the URL names no port, so the result is 444, or one above the port
    // that is named.
    other.setPort(other.port(443) + 1);
    deliver(engine, ready, true, other);
    QUrl plain = shell::origins::webApp();
    plain.setScheme(QStringLiteral("http"));
    deliver(engine, ready, true, plain);
    EXPECT_EQ(engine.status(), KovaStatus::idle);
    EXPECT_EQ(recorder.readyCalls, 0);
}

TEST(KovaEnginePage, CallWithoutAPageFailsAtOnce)
{
    KovaEngine engine;
    // A call that never finished would give no value after the second, and no value is not equal
    // to false, so a hang fails here as well.
    EXPECT_EQ(await(engine.call(QStringLiteral("kovaEngine.setMic(on)"), {{"on", true}}), std::chrono::seconds(1)),
              false);
}

TEST(KovaEnginePage, CallsResolveRejectAndCarryArgumentsUnchanged)
{
    KovaEngine engine;
    ASSERT_TRUE(loadEngine(engine));
    LogCapture log;

    // Characters that would break a script if the text were pasted into it: both quotes,
    // backslashes, a line separator and a closing script tag.
    const QString tricky = QStringLiteral("a \"quote\" 'single' \\ back\\slash \u2028 line </script><script>x()</script> é");
    // The names in the map are the variables the expression sees. The result is stored on window
    // so that runInPage() can read it back.
    ASSERT_EQ(await(engine.call(QStringLiteral("(window.__echo = [t, n])"), {{"t", tricky}, {"n", 42}})), true);
    EXPECT_EQ(runInPage(engine.page(), QStringLiteral("window.__echo[0]")).toString(), tricky);
    EXPECT_EQ(runInPage(engine.page(), QStringLiteral("window.__echo[1]")).toInt(), 42);

    // A rejected promise: false and the line with the expression's first 24 characters.
    ASSERT_EQ(await(engine.call(QStringLiteral("kovaEngine.send(text, clientId, extras)"),
                                {{"text", "hi"}, {"clientId", "c"}, {"extras", QJsonValue::Null}})),
              false);
    bool logged = false;
    // Only the start of the line is compared, because the error text after the colon comes from
    // the page.
    for (const QString& line : log.messages(QStringLiteral("app")))
        logged = logged || line.startsWith(QStringLiteral("kova engine kovaEngine.send(text, cl: "));
    EXPECT_TRUE(logged) << log.messages(QStringLiteral("app")).join('\n').toStdString();

    // A script that does not even parse fails too.
    EXPECT_EQ(await(engine.call(QStringLiteral("}{"), {})), false);

    // Overlapping calls complete in any order.
    std::optional<bool> slow, fast;
    // Both calls are started without awaiting the first, since await() would let it finish before
    // the second began. The slow one takes 300 ms and the other resolves at once, so each result
    // has to find its own call.
    QCoro::connect(engine.call(QStringLiteral("new Promise(r => setTimeout(r, 300))"), {}), qApp,
                   [&](bool ok) { slow = ok; });
    QCoro::connect(engine.call(QStringLiteral("Promise.resolve(1)"), {}), qApp, [&](bool ok) { fast = ok; });
    ASSERT_TRUE(waitUntil([&] { return slow && fast; }));
    EXPECT_TRUE(*slow && *fast);
}

TEST(KovaEnginePage, AKilledRendererFailsAPendingCall)
{
    KovaEngine engine;
    ASSERT_TRUE(loadEngine(engine));
    LogCapture log;
    std::optional<bool> result;
    // This promise never settles, so only the end of the page's process can complete the call.
    QCoro::connect(engine.call(QStringLiteral("new Promise(function () {})"), {}), qApp,
                   [&](bool ok) { result = ok; });
    engine.page()->triggerAction(QWebEnginePage::Stop);
    // Chromium's own address for crashing the renderer process.
    engine.page()->load(QUrl(QStringLiteral("chrome://crash")));
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(*result);
    bool logged = false;
    // The quoted expression is cut to 24 characters, the last of which is the space after the
    // brackets; hence the gap before the colon.
    for (const QString& line : log.messages(QStringLiteral("app")))
        logged = logged || line.startsWith(QStringLiteral("kova engine new Promise(function () : the page's process ended"));
    EXPECT_TRUE(logged) << log.messages(QStringLiteral("app")).join('\n').toStdString();
}
