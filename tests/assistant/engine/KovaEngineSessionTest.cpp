/*
 * Runs a KovaEngine against a fake HTTP service and checks how a session starts, carries data and
 * ends. The fixture gives the engine its service address, a user JWT and a message recorder. Most
 * tests that need a live session load the engine's page first, wrap two of its script functions
 * and then read what the script noted in window variables. Tests about time install a ManualClock
 * after the page has loaded, and the fixture's destructor takes it out again.
 */
#include "EngineTestSupport.h"

#include "assistant/KovaProtocol.h"
#include "platform/ManualClock.h"
#include "support/LogCapture.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace nuvaro;
using namespace nuvaro::assistant;
using namespace nuvaro::test;
using namespace std::chrono_literals;

namespace {

const QString kUser = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
const QString kTokenPath = QStringLiteral("/rpc/generate_livekit_token");
const QString kConversationPath = QStringLiteral("/rpc/ensure_kova_conversation");
const QString kRoomToken = QStringLiteral("room-token-7d1c");

class KovaEngineSession : public ::testing::Test {
protected:
    KovaEngineSession()
    {
        // The service is a member, so it already has its address here. The engine is also
        // constructed by now, so the variable is set after its construction but before its first
        // request.
        qputenv("NUVARO_API_BASE", service.baseUrl().toString().toUtf8());
        // These two answers let a plain connect succeed. A test changes one by calling onRpc again
        // with the same name.
        service.onRpc(QStringLiteral("generate_livekit_token"),
                      FakeReply::json(QJsonObject{{"success", true}, {"token", kRoomToken}}));
        service.onRpc(QStringLiteral("ensure_kova_conversation"), FakeReply::json(QJsonValue(QStringLiteral("conv-1"))));
        // The lambda reads jwt at each call instead of capturing a value, so a test that assigns
        // or resets the field changes what the engine gets next.
        engine.accessToken = [this]() -> QCoro::Task<std::optional<QString>> {
            std::optional<QString> current = jwt; // co_return of an lvalue moves from it
            co_return current;
        };
        engine.onMessage = [this](const KovaMessage& m) { messages.push_back(m); };
    }
    // The ManualClock is a local of the test body and is gone by now, so the process-wide pointer
    // has to be cleared before another test runs. This body also runs before the engine member is
    // destroyed.
    ~KovaEngineSession() override { platform::Clock::setCurrent(nullptr); }

    // The engine's page loaded, the fake room in place, and the connect
    // call's argument recorded as window.__o.
    void loadPage()
    {
        // ASSERT_TRUE can only be used in a function returning void, which is why the helper
        // reports nothing to its caller.
        ASSERT_TRUE(loadEngine(engine));
        // Each wrapper notes the call and then hands it to the original function, so the engine's
        // behaviour stays the same. The wrapping has to come before the first connect, or that
        // call goes unrecorded. The closing true gives the script a plain value as its result
        // instead of a function.
        runInPage(engine.page(), QStringLiteral("window.__refreshes = 0;"
                                                "var c = kovaEngine.connect; kovaEngine.connect = function (o) { window.__o = o; return c(o); };"
                                                "var r = kovaEngine.refreshJwt; kovaEngine.refreshJwt = function (j) { window.__refreshes++; return r(j); };"
                                                "true"));
    }
    QVariant page(const QString& script) { return runInPage(engine.page(), script); }
    // The recorder also holds status and data messages, so tests about errors compare this
    // filtered list.
    std::vector<KovaMessage> failures() const
    {
        std::vector<KovaMessage> out;
        for (const KovaMessage& m : messages)
            if (std::holds_alternative<message::Failure>(m))
                out.push_back(m);
        return out;
    }

    FakeService service;
    // Declared after the service, so it is destroyed first, while the service still exists.
    KovaEngine engine;
    std::optional<QString> jwt = makeJwt(kUser);
    std::vector<KovaMessage> messages;
};

} // namespace

// One engine goes through all the answers in turn, so every case after the first also shows that a
// new attempt can start from the state the previous one ended in.
TEST_F(KovaEngineSession, TokenAnswersEndAsTheSessionRulesSay)
{
    struct Case {
        const char* name;
        FakeReply reply;
        KovaStatus status;
        // An empty value means that no Failure message may be sent at all, as with consent, where
        // the status alone tells the story.
        std::optional<QString> failure;
    };
    const QString unreachable = QStringLiteral("Could not reach Kova. Check your connection.");
    // A join needs a boolean success and a token; the text "true" does not count. The service's
    // own error text is shown when there is one. The consent code is honoured in a normal answer,
    // but with HTTP status 500 the same code is treated as an unreachable service.
    const std::vector<Case> cases = {
        {"no answer", FakeReply{500, "oops", "text/plain", {}}, KovaStatus::disconnected, unreachable},
        {"success without token", FakeReply::json(QJsonObject{{"success", true}}), KovaStatus::disconnected,
         QStringLiteral("Could not join Kova")},
        {"success as text", FakeReply::json(QJsonObject{{"success", "true"}, {"token", "t"}}),
         KovaStatus::disconnected, QStringLiteral("Could not join Kova")},
        {"consent", FakeReply::json(QJsonObject{{"success", false}, {"error_code", "AI_CONSENT_REQUIRED"}}),
         KovaStatus::consentRequired, std::nullopt},
        {"consent with 500", FakeReply::json(QJsonObject{{"error_code", "AI_CONSENT_REQUIRED"}}, 500),
         KovaStatus::disconnected, unreachable},
        {"error text", FakeReply::json(QJsonObject{{"success", false}, {"error", "Kova is resting"}}),
         KovaStatus::disconnected, QStringLiteral("Kova is resting")},
        {"none", FakeReply::json(QJsonObject{}), KovaStatus::disconnected, QStringLiteral("Could not join Kova")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The engine is shared by the cases, so failures of the previous one would otherwise be
        // counted again.
        messages.clear();
        service.onRpc(QStringLiteral("generate_livekit_token"), c.reply);
        EXPECT_EQ(await(engine.ensureConnected()), false);
        EXPECT_EQ(engine.status(), c.status);
        std::vector<KovaMessage> expected;
        if (c.failure)
            expected.push_back(message::Failure{*c.failure});
        EXPECT_EQ(failures(), expected);
        // A refused token ends the attempt before the engine has created its page.
        EXPECT_EQ(engine.page(), nullptr);
    }
}

TEST_F(KovaEngineSession, NoUserIdIsSignedOutWithoutARequest)
{
    // Only the middle part is real content: base64url JSON whose sub is not a UUID like kUser, so
    // the token yields no user id.
    jwt = QStringLiteral("a.") + QString::fromLatin1(QByteArray(R"({"sub":"nobody"})").toBase64(QByteArray::Base64UrlEncoding)) + QStringLiteral(".b");
    EXPECT_EQ(await(engine.ensureConnected()), false);
    EXPECT_EQ(engine.status(), KovaStatus::signedOut);
    // The second way to be signed out is to have no token, tried through send to show that it goes
    // through the same check.
    jwt.reset();
    EXPECT_EQ(await(engine.send(QStringLiteral("hi"))), false);
    EXPECT_EQ(engine.status(), KovaStatus::signedOut);
    EXPECT_TRUE(service.requests().isEmpty());
    EXPECT_TRUE(failures().empty());
}

TEST_F(KovaEngineSession, ConnectsWithTheRecordedBodyAndTheConversationId)
{
    loadPage();
    platform::ManualClock clock;
    platform::Clock::setCurrent(&clock);
    // Opened before the first connect, so the check at the end covers the log lines of all four
    // cases.
    LogCapture log;
    struct Case {
        const char* name;
        FakeReply reply;
        QJsonValue expected;
    };
    // The conversation id is optional: whatever this answer is, the connect succeeds. In the
    // second case value is a number, and the id beside it is not used as a substitute. For an
    // array the first element's id counts.
    const std::vector<Case> cases = {
        {"bare text", FakeReply::json(QJsonValue(QStringLiteral("conv-1"))), QStringLiteral("conv-1")},
        {"value 42", FakeReply::json(QJsonObject{{"value", 42}, {"id", "conv-2"}}), QJsonValue::Null},
        {"array", FakeReply::json(QJsonArray{QJsonObject{{"id", "conv-3"}}}), QStringLiteral("conv-3")},
        {"failure", FakeReply{500, "", "text/plain", {}}, QJsonValue::Null},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the token requests of earlier cases would add up and the size check below
        // would fail from the second case on.
        service.clearLog();
        service.onRpc(QStringLiteral("ensure_kova_conversation"), c.reply);
        // Taken before the connect, because the request body is compared with one built for this
        // moment. On the system clock the two times could differ.
        const QDateTime at = clock.now();
        ASSERT_EQ(await(engine.ensureConnected()), true);
        // The room is joined but no agent is in it yet; ready comes once the agent arrives.
        EXPECT_EQ(engine.status(), KovaStatus::waitingForKova);
        const QJsonObject o = QJsonDocument::fromJson(page("JSON.stringify(window.__o)").toString().toUtf8()).object();
        // JSON.stringify drops undefined fields, and a dropped field would read as Undefined,
        // which differs from Null. The engine therefore has to pass an explicit null.
        EXPECT_EQ(o.value("conversationId"), c.expected);
        EXPECT_EQ(o.value("token").toString(), kRoomToken);
        EXPECT_EQ(o.value("jwt").toString(), *jwt);
        EXPECT_EQ(o.value("url").toString(), KovaProtocol::livekitURL().toString());
        const QList<FakeRequest> tokenRequests = service.requestsTo(kTokenPath);
        ASSERT_EQ(tokenRequests.size(), 1);
        EXPECT_EQ(tokenRequests[0].json.toObject(), KovaProtocol::tokenRequest(kUser, at));
        EXPECT_EQ(tokenRequests[0].bearer, jwt);
        // Ends the session so that the next case makes a connect call of its own, at a time one
        // second later.
        engine.disconnect();
        clock.advance(1s);
    }
    for (const QString& line : log.messages(QStringLiteral("app"))) {
        EXPECT_FALSE(line.contains(*jwt)) << line.toStdString();
        EXPECT_FALSE(line.contains(kRoomToken)) << line.toStdString();
    }
}

TEST_F(KovaEngineSession, TwoIdleSendsShareOneAttemptAndTheTokenIsRefreshedAfter2700Seconds)
{
    loadPage();
    platform::ManualClock clock;
    platform::Clock::setCurrent(&clock);
    std::optional<bool> first, second;
    // Neither send is awaited here, so the second starts while the first is still under way.
    QCoro::connect(engine.send(QStringLiteral("one")), qApp, [&](bool ok) { first = ok; });
    QCoro::connect(engine.send(QStringLiteral("two")), qApp, [&](bool ok) { second = ok; });
    // This tests whether both optionals hold a value, not whether the sends succeeded; the next
    // line looks at the results.
    ASSERT_TRUE(waitUntil([&] { return first && second; }));
    EXPECT_TRUE(*first && *second);
    EXPECT_EQ(service.requestsTo(kTokenPath).size(), 1);
    EXPECT_EQ(page("window.__connects").toInt(), 1);
    // Sorted, because the test makes no demand on the order in which two waiting sends go out.
    EXPECT_EQ(page("window.__sent.map(s => s.text).sort().join()").toString(), QStringLiteral("one,two"));
    EXPECT_EQ(page("window.__refreshes").toInt(), 0);

    // The limit is exclusive. At an age of exactly 2700 s the third send goes out with the old
    // token; one second later, at 2701 s, the fourth triggers a single refresh.
    clock.advance(2700s);
    ASSERT_EQ(await(engine.send(QStringLiteral("three"))), true);
    EXPECT_EQ(page("window.__refreshes").toInt(), 0);
    clock.advance(1s);
    ASSERT_EQ(await(engine.send(QStringLiteral("four"))), true);
    EXPECT_EQ(page("window.__refreshes").toInt(), 1);
    EXPECT_EQ(page("window.__sent.length").toInt(), 4);
}

TEST_F(KovaEngineSession, PublishMicAndDisconnectKeepToTheirRules)
{
    loadPage();
    platform::ManualClock clock;
    platform::Clock::setCurrent(&clock);
    LogCapture log;

    // setMic(false) and publish while idle start nothing.
    EXPECT_EQ(await(engine.setMic(false)), false);
    EXPECT_EQ(await(engine.publish(QJsonObject{{"type", "x"}})), false);
    EXPECT_TRUE(service.requests().isEmpty());

    // publish while connecting starts nothing either.
    std::optional<bool> connected;
    QCoro::connect(engine.ensureConnected(), qApp, [&](bool ok) { connected = ok; });
    // The status has changed by the time the call returns, before the test waits for anything.
    EXPECT_EQ(engine.status(), KovaStatus::connecting);
    EXPECT_EQ(await(engine.publish(QJsonObject{{"type", "x"}})), false);
    ASSERT_TRUE(waitUntil([&] { return connected.has_value(); }));
    // Still one request, so the refused publish did not begin an attempt of its own.
    EXPECT_EQ(service.requestsTo(kTokenPath).size(), 1);

    EXPECT_EQ(await(engine.publish(QJsonObject{{"type", "selection_update"}})), true);
    EXPECT_EQ(await(engine.setMic(true)), true);
    // A single entry: the setMic(false) made while idle did not reach the page.
    EXPECT_EQ(page("JSON.stringify(window.__mics)").toString(), QStringLiteral("[true]"));
    EXPECT_TRUE(log.messages(QStringLiteral("app")).contains(
        QStringLiteral("kova engine: mic on -> capture state 1 (0 none, 1 active, 2 muted)")))
        << log.messages(QStringLiteral("app")).join('\n').toStdString();

    messages.clear();
    engine.disconnect();
    // The second call finds the session already idle and must not report the status again.
    engine.disconnect();
    EXPECT_EQ(messages, std::vector<KovaMessage>{message::Status{KovaStatus::idle}});
}

// loadPage is left out on purpose, so the engine's checks for a usable page run out and the
// attempt ends with a failure.
TEST_F(KovaEngineSession, APageThatNeverLoadsCannotStart)
{
    platform::ManualClock clock;
    platform::Clock::setCurrent(&clock);
    EXPECT_EQ(await(engine.ensureConnected()), false);
    EXPECT_EQ(engine.status(), KovaStatus::disconnected);
    EXPECT_EQ(failures(), std::vector<KovaMessage>{message::Failure{QStringLiteral("Kova could not start")}});
    // The engine sleeps once per page check. The sleeps go to the manual clock, which records
    // them, so they can be counted here.
    EXPECT_EQ(clock.sleeps().size(), size_t(KovaEngine::kPageChecks));
}

TEST_F(KovaEngineSession, AgentDataIsForwardedOnlyFromTheAgent)
{
    loadPage();
    LogCapture log;
    int readies = 0;
    engine.onReady = [&] { ++readies; };
    ASSERT_EQ(await(engine.ensureConnected()), true);
    page("__addAgent('agent-1', 'listening')");
    ASSERT_TRUE(waitUntil([&] { return readies == 1; }));
    EXPECT_EQ(engine.status(), KovaStatus::ready);
    // Drops the messages from connecting, so that the exact comparison below sees just the agent
    // data.
    messages.clear();
    // The stranger's message goes first. Once the agent's message has arrived, the other has had
    // its turn, and a list with a single Done shows that it was dropped.
    page("__agentData({type: 'agent_done'}, 'someone-else'); __agentData({type: 'agent_done'}, 'agent-1')");
    ASSERT_TRUE(waitUntil([&] { return !messages.empty(); }));
    EXPECT_EQ(messages, std::vector<KovaMessage>{message::Done{}});
    // Only the agent gets the user's token.
    page("window.__rpc({callerIdentity: 'someone-else'}).then(() => window.__other = 'given', () => window.__other = 'refused');"
         "window.__rpc({callerIdentity: 'agent-1'}).then(v => window.__agent = v, () => window.__agent = 'refused'); true");
    // Both calls answer through promises, so the page is polled until each has left a text, be it
    // a refusal or a token.
    ASSERT_TRUE(waitUntil([&] { return page("window.__other && window.__agent ? 1 : 0").toInt() == 1; }));
    EXPECT_EQ(page("window.__other").toString(), QStringLiteral("refused"));
    EXPECT_EQ(page("JSON.parse(window.__agent).jwt").toString(), *jwt);
    // After the full connect, the agent's arrival and its token request, the
    // log names neither token.
    for (const QString& line : log.messages(QStringLiteral("app"))) {
        EXPECT_FALSE(line.contains(*jwt)) << line.toStdString();
        EXPECT_FALSE(line.contains(kRoomToken)) << line.toStdString();
    }
}
