// The sign-in handoff's kit: the proof key, the RPC against the fake service
// and the sign-in value made of a redeem answer.
#include "dockapps/DockAppsApi.h"
#include "dockapps/Pkce.h"
#include "support/FakeService.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace nuvaro::dockapps;
using nuvaro::test::FakeReply;
using nuvaro::test::FakeRequest;
using nuvaro::test::FakeService;
using nuvaro::test::Fault;

TEST(Pkce, VerifiersChallengesAndTokenShapes)
{
    // RFC 7636, appendix B.
    EXPECT_EQ(pkce::challenge(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
              QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
    // The bits of FB FF fall into groups of six with the values 62, 63 and 60. Plain base64 writes
    // them as "+/8=", the URL form as "-_8" without padding.
    EXPECT_EQ(pkce::base64Url(QByteArray::fromHex("fbff")), QStringLiteral("-_8"));

    const std::optional<QString> first = pkce::makeVerifier();
    const std::optional<QString> second = pkce::makeVerifier();
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(pkce::isToken43(*first)) << first->toStdString();
    EXPECT_NE(*first, *second);
    // A challenge has the same shape as a verifier: a SHA-256 digest is 32 bytes, which is 43
    // characters of unpadded base64.
    EXPECT_TRUE(pkce::isToken43(pkce::challenge(*first)));

    // 42 letters and a hyphen make the required 43 characters. The refused values with an extra
    // character have that same length, so it is the last character alone that rules them out; the
    // others fail on length.
    const QString valid = QString(42, u'a') + QLatin1Char('-');
    ASSERT_TRUE(pkce::isToken43(valid));
    for (const QString& refused : {QString(42, u'a'), QString(44, u'a'), QString(42, u'a') + QLatin1Char('+'),
                                   QString(42, u'a') + QLatin1Char('/'), QString(42, u'a') + QLatin1Char('='),
                                   QString(42, u'a') + QLatin1Char(' '), QString(42, u'a') + QStringLiteral("\u00e9"),
                                   QString()})
        EXPECT_FALSE(pkce::isToken43(refused)) << refused.toStdString();
}

namespace {

class DockAppsRpc : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fake.isRunning());
        // Each test has a FakeService of its own, so the address is set again every time, before
        // the first call.
        qputenv("NUVARO_API_BASE", fake.baseUrl().toString().toUtf8());
    }

    // Runs the coroutine to its end on a local event loop, so the tests can use the answer like
    // that of a plain function. With no bearer given, the request carries no Authorization header.
    static api::RpcResult call(const QString& name, const QJsonObject& body, std::optional<QString> bearer = {},
                               std::chrono::milliseconds timeout = api::kRpcTimeout)
    {
        return QCoro::waitFor(api::rpc(name, body, std::move(bearer), timeout));
    }

    FakeService fake;
};

} // namespace

// An RPC counts as ok whenever an HTTP answer arrives, whatever its status: a 502 is a Response
// and not an error. A body that is empty or not JSON leaves the value as nullopt, while a lone
// JSON text is kept.
TEST_F(DockAppsRpc, EveryAnswerIsAResponse)
{
    // The handler sends the request's JSON back, so comparing one answer checks the body in both
    // directions.
    fake.onRpc(QStringLiteral("desktop_app_handoff_begin"), [](const FakeRequest& request) {
        return FakeReply::json(QJsonObject{{"seen", request.json}});
    });
    fake.onRpc(QStringLiteral("empty"), FakeReply::raw({}, "application/json", 204));
    fake.onRpc(QStringLiteral("gateway"), FakeReply::raw("<html><body>Bad gateway</body></html>", "text/html", 502));
    fake.onRpc(QStringLiteral("scalar"), FakeReply::json(QStringLiteral("ok"), 409));

    const api::RpcResult begun = call(QStringLiteral("desktop_app_handoff_begin"),
                                      QJsonObject{{"key", "crm"}}, QStringLiteral("host-token"));
    ASSERT_TRUE(begun.ok());
    EXPECT_EQ(begun.value(), (api::Response{200, QJsonObject{{"seen", QJsonObject{{"key", "crm"}}}}}));
    // value(0) gives an empty request if none arrived, so the expectations below fail instead of
    // reading past the end.
    const FakeRequest sent = fake.requestsTo(QStringLiteral("/rpc/desktop_app_handoff_begin")).value(0);
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_EQ(sent.bearer, QStringLiteral("host-token"));

    const struct {
        const char* name;
        api::Response expected;
    } cases[] = {
        {"empty", {204, std::nullopt}},
        {"gateway", {502, std::nullopt}},
        {"scalar", {409, QJsonValue(QStringLiteral("ok"))}},
    };
    for (const auto& c : cases) {
        const api::RpcResult result = call(QString::fromLatin1(c.name), {});
        ASSERT_TRUE(result.ok()) << c.name;
        EXPECT_EQ(result.value(), c.expected) << c.name;
    }

    // The redeem goes without a token: no Authorization header at all.
    fake.onRpc(QStringLiteral("desktop_app_handoff_redeem"), FakeReply::json(QJsonObject{}));
    ASSERT_TRUE(call(QStringLiteral("desktop_app_handoff_redeem"), QJsonObject{{"code", "c"}}).ok());
    EXPECT_FALSE(fake.requestsTo(QStringLiteral("/rpc/desktop_app_handoff_redeem")).value(0).hasHeader("Authorization"));
}

TEST_F(DockAppsRpc, ATransportFailureIsAnError)
{
    fake.onRpc(QStringLiteral("slow"), FakeReply::json(1));
    // The answer is held back for 5 s against a timeout of 300 ms, so the client gives up long
    // before it comes.
    fake.injectRpcFault(QStringLiteral("slow"), Fault::delayed(5s));
    const api::RpcResult slow = call(QStringLiteral("slow"), {}, std::nullopt, 300ms);
    ASSERT_FALSE(slow.ok());
    EXPECT_EQ(slow.error().kind, nuvaro::platform::HttpError::Kind::Timeout);

    fake.injectRpcFault(QStringLiteral("slow"), Fault::cut());
    // This call has the default timeout again; the error has to come from the broken connection
    // and be told apart from a timeout.
    const api::RpcResult cut = call(QStringLiteral("slow"), {});
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.error().kind, nuvaro::platform::HttpError::Kind::Network);
}

// sessionJson accepts camel case or snake case and writes the same camel case object for both. It
// needs tokens that are not empty and a user object with an id.
TEST(DockAppsSession, RedeemAnswersToSignInValues)
{
    const QJsonObject user{{"id", "u-1"}, {"name", "Ana"}};
    const QJsonObject session{{"accessToken", "at"}, {"refreshToken", "rt"}, {"userData", user}};
    // Takes the object by value, so session stays as it is and calls can be nested. An undefined
    // value removes the member.
    const auto with = [](QJsonObject object, const char* name, const QJsonValue& value) {
        if (value.isUndefined())
            object.remove(QLatin1String(name));
        else
            object.insert(QLatin1String(name), value);
        return object;
    };
    const QJsonValue removed(QJsonValue::Undefined);
    // A camel case member wins by being present, even if it is unusable: accessToken set to 5 is
    // refused although access_token holds a good text. For success, only the boolean false refuses
    // the answer; the text "false" does not.
    const struct {
        const char* name;
        std::optional<QJsonValue> answer;
        bool usable;
    } cases[] = {
        {"camel case", session, true},
        {"snake case", QJsonObject{{"access_token", "at"}, {"refresh_token", "rt"}, {"user_data", user}}, true},
        {"success true", with(session, "success", true), true},
        {"success false", with(session, "success", false), false},
        {"success as text", with(session, "success", "false"), true},
        {"camel not text wins", with(with(session, "access_token", "at"), "accessToken", 5), false},
        {"empty access token", with(session, "accessToken", ""), false},
        {"empty refresh token", with(session, "refreshToken", ""), false},
        {"no refresh token", with(session, "refreshToken", removed), false},
        {"user without id", with(session, "userData", QJsonObject{{"name", "Ana"}}), false},
        {"user not an object", with(session, "userData", "u-1"), false},
        {"array-wrapped", QJsonValue(QJsonArray{session}), false},
        {"text", QJsonValue(QStringLiteral("ok")), false},
        {"nothing", std::nullopt, false},
    };
    for (const auto& c : cases) {
        const std::optional<QByteArray> value = api::sessionJson(c.answer);
        ASSERT_EQ(value.has_value(), c.usable) << c.name;
        if (!value)
            continue;
        const QJsonDocument stored = QJsonDocument::fromJson(*value);
        // In the "success true" case this also shows that the extra member is not carried over.
        EXPECT_EQ(stored.object(), session) << c.name; // exactly these three members, camel case
        // The value has to be compact JSON on a single line.
        EXPECT_FALSE(value->contains('\n')) << c.name;
    }
}
