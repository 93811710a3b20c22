/*
 * Tests how access tokens are judged and renewed, from reading the expiry in a JWT to storing the
 * renewed session. The fixture stores a session that expires relative to a manual clock, a fake
 * service answers refresh_token, and the outcome is read from the returned token, the session
 * file, the log and the number of requests. Answers must be set up before a token is asked for,
 * because the helpers block until the renewal has ended. Some tests write the file from inside the
 * service's handler or limit its size, to reach the moments where a renewal and the stored session
 * disagree.
 */
#include "common/SharedSession.h"
#include "platform/ManualClock.h"

#include "support/FakeService.h"
#include "support/FileSizeLimit.h"
#include "support/NoticeWaiter.h"
#include "support/LogCapture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <qcorotask.h>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

using nuvaro::common::SharedSession;
using nuvaro::platform::Clock;
using nuvaro::platform::ManualClock;
using nuvaro::test::FakeReply;
using nuvaro::test::FakeRequest;
using nuvaro::test::FakeService;
using Session = nuvaro::common::SharedSession::Session;

namespace {

// JWT parts use the URL alphabet without trailing pads, so their length need not be a multiple of
// four.
QString base64url(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// The third part is the fixed text sig: these tests need the payload and the three-part shape, not
// a signature that matches.
QString jwt(const QByteArray& payload)
{
    return base64url(R"({"alg":"HS256"})") + QLatin1Char('.') + base64url(payload) + QStringLiteral(".sig");
}

// exp is written in whole seconds and drops milliseconds. The manual clock starts on a whole
// second, so limits such as 299 and 300 seconds stay exact.
QString jwtExpiringAt(const QDateTime& when)
{
    return jwt(QByteArray(R"({"sub":"u","exp":)") + QByteArray::number(when.toSecsSinceEpoch()) + '}');
}

QJsonObject success(const QString& access, const QString& refresh = {})
{
    QJsonObject o{{QStringLiteral("success"), true}, {QStringLiteral("access_token"), access}};
    // Left out when empty, which is how a test asks for the case where the old refresh token has
    // to be kept.
    if (!refresh.isEmpty())
        o.insert(QStringLiteral("refresh_token"), refresh);
    return o;
}

// Joins a fake service and a virtual clock to the real session code, so a token can be placed at
// an exact distance from its expiry without waiting.
class TokenRefresh : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.isRunning());
        // Set for each test, since the address belongs to the service instance that this fixture
        // has just started.
        qputenv("NUVARO_API_BASE", service.baseUrl().toString().toUtf8());
        clock.setNow(QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC));
        Clock::setCurrent(&clock);
    }
    // The clock is a member of the fixture, so it has to be taken out of use before it is
    // destroyed.
    void TearDown() override { Clock::setCurrent(nullptr); }

    // A session whose access token expires `seconds` from the virtual now.
    Session storeExpiringIn(qint64 seconds, std::optional<QString> refresh = QStringLiteral("refresh-1"))
    {
        // Negative seconds give a token that has already run out. The session is returned as
        // built, so tests can compare against the token they stored.
        const Session s(jwtExpiringAt(clock.now().addSecs(seconds)), refresh, QStringLiteral("u"), clock.now());
        SharedSession::write(s);
        return s;
    }

    // Runs an event loop until the coroutine has ended, so the network reply can be processed
    // while the test stands still here.
    std::optional<QString> valid() { return QCoro::waitFor(SharedSession::validAccessToken()); }
    // A running total within the test, so later checks include the requests of earlier steps.
    int refreshCalls() const { return service.requestsTo(QStringLiteral("/rpc/refresh_token")).size(); }

    FakeService service;
    ManualClock clock;
};

} // namespace

TEST(JwtExpiry, ReadsOnlyThreePartTokensWithANumericExp)
{
    struct Case {
        const char* what;
        QString token;
        std::optional<qint64> expMs;
    };
    // exp is in seconds and the result in milliseconds, so 1767225600.5 must become 1767225600500.
    // The payload {"exp":17} has 10 bytes, which makes 14 characters and two omitted pads. Values
    // like 1e300 have to be refused while still a double, because converting them to a 64-bit
    // integer is undefined.
    const Case cases[] = {
        {"plain", jwt(R"({"exp":1767225600})"), 1767225600000},
        {"fractions kept", jwt(R"({"exp":1767225600.5})"), 1767225600500},
        {"two pads", jwt(R"({"exp":17})"), 17000},
        {"exp as text", jwt(R"({"exp":"1767225600"})"), std::nullopt},
        {"no exp", jwt(R"({"sub":"x"})"), std::nullopt},
        {"two pieces", QStringLiteral("a.") + base64url(R"({"exp":1})"), std::nullopt},
        {"empty middle", QStringLiteral("a..c"), std::nullopt},
        {"outside the alphabet", QStringLiteral("a.eyJleHAiOjF9*.c"), std::nullopt},
        {"not json", QStringLiteral("a.") + base64url("exp=1") + QStringLiteral(".c"), std::nullopt},
        // Only the years 1 to 9999: beyond, the milliseconds may not even fit
        // in 64 bits.
        {"last second of 9999", jwt(R"({"exp":253402300799})"), 253402300799000},
        {"first second of year 1", jwt(R"({"exp":-62135596800})"), -62135596800000},
        {"year 10000", jwt(R"({"exp":253402300800})"), std::nullopt},
        {"before year 1", jwt(R"({"exp":-62135596801})"), std::nullopt},
        {"beyond 64-bit milliseconds", jwt(R"({"exp":1e300})"), std::nullopt},
        {"far before", jwt(R"({"exp":-1e300})"), std::nullopt},
    };
    for (const Case& c : cases) {
        const auto expiry = SharedSession::jwtExpiry(c.token);
        EXPECT_EQ(expiry.has_value(), c.expMs.has_value()) << c.what;
        if (expiry && c.expMs) {
            EXPECT_EQ(expiry->toMSecsSinceEpoch(), *c.expMs) << c.what;
        }
    }
}

TEST_F(TokenRefresh, RenewsOnlyWithinTheLeeway)
{
    // The result comes as an array with one row here and as a bare object in other tests; both
    // shapes are accepted.
    service.onRpc(QStringLiteral("refresh_token"), FakeReply::json(QJsonArray{success(QStringLiteral("new-access"))}));

    // Exactly 300 seconds left is still enough under the default leeway; one second less, as
    // below, brings the renewal.
    const Session fresh = storeExpiringIn(300);
    EXPECT_EQ(valid(), fresh.accessToken);
    EXPECT_EQ(refreshCalls(), 0);

    const Session near = storeExpiringIn(299);
    EXPECT_EQ(valid(), QStringLiteral("new-access"));
    ASSERT_EQ(refreshCalls(), 1);
    const FakeRequest call = service.requestsTo(QStringLiteral("/rpc/refresh_token")).first();
    EXPECT_EQ(QJsonDocument::fromJson(call.body).object(), (QJsonObject{{QStringLiteral("p_refresh_token"), QStringLiteral("refresh-1")}}));
    // The renewal is authorised by the refresh token in the body alone; the access token that is
    // about to expire is not sent.
    EXPECT_FALSE(call.hasHeader("Authorization"));
    EXPECT_EQ(call.header("Content-Type"), QByteArray("application/json"));

    // The answer had no refresh token: the old one stays.
    const auto stored = SharedSession::read();
    EXPECT_EQ(stored->accessToken, QStringLiteral("new-access"));
    EXPECT_EQ(stored->refreshToken, QStringLiteral("refresh-1"));
    // The time is taken from the manual clock, so it can be compared exactly.
    EXPECT_EQ(stored->updatedAt, clock.now());
}

TEST_F(TokenRefresh, TokensThatCannotBeRenewedServeOnlyWhileTheyLast)
{
    // Not a JWT: never renewed.
    SharedSession::write(Session(QStringLiteral("opaque"), QStringLiteral("r"), QStringLiteral("u"), clock.now()));
    // With no expiry to read, the token is handed out as it is, although a refresh token is there.
    EXPECT_EQ(valid(), QStringLiteral("opaque"));
    // No refresh token at all: the token serves while it lasts, and not
    // after.
    const Session nearExpiry = storeExpiringIn(60, std::nullopt);
    // 60 seconds is within the leeway, so a renewal would be due. With nothing to renew with, the
    // remaining minute is used.
    EXPECT_EQ(valid(), nearExpiry.accessToken);
    storeExpiringIn(-60, std::nullopt);
    EXPECT_EQ(valid(), std::nullopt);
    // An empty refresh token: the renewal yields nothing without a call.
    storeExpiringIn(-60, QString());
    EXPECT_EQ(valid(), std::nullopt);
    // refreshed() asks for a renewal outright, without the expiry check, and the empty refresh
    // token stops it as well.
    EXPECT_EQ(QCoro::waitFor(SharedSession::refreshed()), std::nullopt);
    // Covers all the cases above at once: none of them reached the service.
    EXPECT_EQ(refreshCalls(), 0);
    SharedSession::clear();
    EXPECT_EQ(valid(), std::nullopt);
}

TEST_F(TokenRefresh, ConcurrentCallersShareOneRequest)
{
    service.onRpc(QStringLiteral("refresh_token"), FakeReply::json(success(QStringLiteral("shared"), QStringLiteral("refresh-2"))));
    // Keeps the first request open while the other callers arrive; an immediate answer could end
    // the renewal before they join it.
    service.injectRpcFault(QStringLiteral("refresh_token"), nuvaro::test::Fault::delayed(std::chrono::milliseconds(300)));
    storeExpiringIn(10);
    std::vector<QCoro::Task<std::optional<QString>>> callers;
    // QCoro tasks start when they are created, so all ten are under way before the first is
    // awaited. Odd ones go through the expiry check and even ones ask for a renewal outright, and
    // both kinds must join the same request.
    for (int i = 0; i < 10; ++i)
        callers.push_back(i % 2 ? SharedSession::validAccessToken() : SharedSession::refreshed());
    for (auto& caller : callers)
        EXPECT_EQ(QCoro::waitFor(std::move(caller)), QStringLiteral("shared"));
    EXPECT_EQ(refreshCalls(), 1);
    EXPECT_EQ(SharedSession::read()->refreshToken, QStringLiteral("refresh-2"));
}

TEST_F(TokenRefresh, RefusedAnswersFallBackToTheStoredTokenWhileItLasts)
{
    struct Case {
        const char* what;
        FakeReply reply;
        const char* logLine;
    };
    // An answer counts only if success is the JSON value true and the access token is not empty.
    // The text "true" is refused, and so is an empty array, which has no row to read.
    const Case cases[] = {
        {"401", FakeReply::error(401, QStringLiteral("unauthorized")), "refresh HTTP 401"},
        {"500", FakeReply::error(500, QStringLiteral("internal")), "refresh HTTP 500"},
        {"empty array", FakeReply::json(QJsonArray{}), "refresh rejected by server"},
        {"success false", FakeReply::json(QJsonObject{{QStringLiteral("success"), false}, {QStringLiteral("access_token"), QStringLiteral("x")}}), "refresh rejected by server"},
        {"success as text", FakeReply::json(QJsonObject{{QStringLiteral("success"), QStringLiteral("true")}, {QStringLiteral("access_token"), QStringLiteral("x")}}), "refresh rejected by server"},
        {"empty access token", FakeReply::json(success(QString())), "refresh rejected by server"},
        {"bare scalar", FakeReply::json(QJsonValue(true)), "refresh rejected by server"},
    };
    for (const Case& c : cases) {
        // A new capture for each case, so a line logged by an earlier case cannot satisfy the
        // check.
        nuvaro::test::LogCapture log;
        service.onRpc(QStringLiteral("refresh_token"), c.reply);
        // 100 seconds is within the leeway, so a renewal is tried and refused, and the stored
        // token still serves. With -1 the same refusal leaves nothing to fall back on.
        const Session stillValid = storeExpiringIn(100);
        EXPECT_EQ(valid(), stillValid.accessToken) << c.what;
        storeExpiringIn(-1);
        EXPECT_EQ(valid(), std::nullopt) << c.what;
        EXPECT_TRUE(log.contains(QStringLiteral("session"), QString::fromLatin1(c.logLine))) << c.what;
        EXPECT_FALSE(log.contains(QStringLiteral("session"), QStringLiteral("access token refreshed"))) << c.what;
    }
}

TEST_F(TokenRefresh, TransportFailuresAreLoggedWithoutTheAddress)
{
    nuvaro::test::LogCapture log;
    service.onRpc(QStringLiteral("refresh_token"), FakeReply::json(success(QStringLiteral("never"))));
    service.injectRpcFault(QStringLiteral("refresh_token"), nuvaro::test::Fault::cut(), -1);
    storeExpiringIn(100);
    // Returns nothing although the stored token has 100 seconds left: falling back to it is the
    // work of validAccessToken(), not of refreshed().
    EXPECT_EQ(QCoro::waitFor(SharedSession::refreshed()), std::nullopt);
    const QStringList lines = log.messages(QStringLiteral("session"));
    // A failure line has to exist, or the loop below would pass with nothing to look at.
    ASSERT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& l) { return l.startsWith(QStringLiteral("refresh failed: ")); }));
    // Error texts from Qt's network classes can contain the requested URL, so each session line is
    // searched for the host.
    for (const QString& line : lines)
        EXPECT_FALSE(line.contains(QStringLiteral("127.0.0.1"))) << line.toStdString();
}

TEST_F(TokenRefresh, TheApplicationsSessionWinsOverARenewalUnderWay)
{
    nuvaro::test::LogCapture log;
    const Session appSession(QStringLiteral("from-the-app"), QStringLiteral("app-refresh"), QStringLiteral("u"), clock.now());
    // The handler runs after the request has been sent and before it is answered, which puts the
    // application's write in the middle of the renewal.
    service.onRpc(QStringLiteral("refresh_token"), [&](const FakeRequest&) {
        SharedSession::write(appSession); // the application signs in again meanwhile
        return FakeReply::json(success(QStringLiteral("renewed"), QStringLiteral("r2")));
    });
    storeExpiringIn(10);
    // The file no longer holds the session the renewal started from, so the renewed tokens are
    // dropped and the stored one is returned.
    EXPECT_EQ(valid(), QStringLiteral("from-the-app"));
    EXPECT_EQ(SharedSession::read()->refreshToken, QStringLiteral("app-refresh"));
    EXPECT_TRUE(log.contains(QStringLiteral("session"), QStringLiteral("session changed during refresh; using the app's copy")));
    EXPECT_FALSE(log.contains(QStringLiteral("session"), QStringLiteral("access token refreshed")));
}

TEST_F(TokenRefresh, AnotherUsersSessionIsNeverHandedToTheUserAskedFor)
{
    // The application signs in as another user while the renewal runs.
    const Session other(QStringLiteral("other-user-token"), QStringLiteral("other-refresh"), QStringLiteral("v"), clock.now());
    service.onRpc(QStringLiteral("refresh_token"), [&](const FakeRequest&) {
        SharedSession::write(other);
        return FakeReply::json(success(QStringLiteral("renewed"), QStringLiteral("r2")));
    });
    const QString u = QStringLiteral("u");
    storeExpiringIn(10);
    // The leeway is spelled out only to reach the user argument behind it.
    EXPECT_EQ(QCoro::waitFor(SharedSession::validAccessToken(SharedSession::defaultLeeway, u)), std::nullopt);
    // Puts user u back, since the first renewal left the file with v, and so brings about a second
    // request.
    storeExpiringIn(10);
    EXPECT_EQ(QCoro::waitFor(SharedSession::refreshed(u)), std::nullopt);
    // A session that is already another user's is not even renewed.
    EXPECT_EQ(QCoro::waitFor(SharedSession::refreshed(u)), std::nullopt);
    EXPECT_EQ(QCoro::waitFor(SharedSession::validAccessToken(SharedSession::defaultLeeway, u)), std::nullopt);
    // One request for each stored session of u; the two calls made while the file held v added
    // none.
    EXPECT_EQ(refreshCalls(), 2);
    // Asked for that other user, its token is the answer.
    EXPECT_EQ(QCoro::waitFor(SharedSession::validAccessToken(SharedSession::defaultLeeway, QStringLiteral("v"))),
              other.accessToken);
}

TEST_F(TokenRefresh, ARenewalTheFileCannotTakeIsKeptAndWrittenLater)
{
    // Renewed tokens far larger than the session file the disk can take.
    const QString firstAccess = jwtExpiringAt(clock.now().addSecs(3600)) + QString(3000, QLatin1Char('a'));
    // The added letters lengthen only the third part, so the expiry can still be read. At 3600 and
    // 7200 seconds ahead, both renewed tokens lie well beyond the leeway and valid() does not
    // renew them again.
    const QString secondAccess = jwtExpiringAt(clock.now().addSecs(7200)) + QString(3000, QLatin1Char('b'));
    QList<QString> answers{firstAccess, secondAccess};
    service.onRpc(QStringLiteral("refresh_token"), [&](const FakeRequest&) {
        // A third request gets an error instead of taking from an empty list, so it shows up in
        // the checks below.
        if (answers.isEmpty())
            return FakeReply::error(500, QStringLiteral("no more answers"));
        const QString access = answers.takeFirst();
        // Evaluated after takeFirst(): the first request leaves one answer and gets refresh-2, the
        // second leaves none and gets refresh-3.
        return FakeReply::json(success(access, QStringLiteral("refresh-%1").arg(answers.isEmpty() ? 3 : 2)));
    });
    const Session spent = storeExpiringIn(10);
    // Created after the spent session was stored, so that the notice of that write is not counted.
    nuvaro::test::NoticeWaiter changed(QString::fromLatin1(SharedSession::changedNotification));
    {
        // The spent session is already on disk; each renewed one has over 3000 characters and
        // cannot be written under this limit.
        nuvaro::test::FileSizeLimit diskFull(1000);
        nuvaro::test::LogCapture log;
        EXPECT_EQ(valid(), firstAccess);
        // The caller gets the new token although the file still holds the spent session, which is
        // what other readers of the file see.
        EXPECT_EQ(SharedSession::read(), spent);
        EXPECT_TRUE(changed.quietFor(300));
        EXPECT_TRUE(log.contains(QStringLiteral("session"), QStringLiteral("refreshed session not saved")));
        EXPECT_FALSE(log.contains(QStringLiteral("session"), QStringLiteral("access token refreshed")));
        // The renewal serves this process without a second call...
        EXPECT_EQ(valid(), firstAccess);
        EXPECT_EQ(refreshCalls(), 1);
        // ...and the next renewal sends its refresh token, not the spent one.
        EXPECT_EQ(QCoro::waitFor(SharedSession::refreshed()), secondAccess);
        ASSERT_EQ(refreshCalls(), 2);
        const FakeRequest second = service.requestsTo(QStringLiteral("/rpc/refresh_token")).last();
        EXPECT_EQ(QJsonDocument::fromJson(second.body).object().value(QStringLiteral("p_refresh_token")),
                  QStringLiteral("refresh-2"));
        EXPECT_EQ(SharedSession::read(), spent);
    }
    // Once the disk takes it, the next call writes the latest renewal.
    EXPECT_EQ(valid(), secondAccess);
    // The late save posts the notice that was held back while nothing had reached the file.
    EXPECT_TRUE(changed.wait());
    const auto stored = SharedSession::read();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->accessToken, secondAccess);
    EXPECT_EQ(stored->refreshToken, QStringLiteral("refresh-3"));
    // Saving later takes no further request, as the kept renewal already has its tokens.
    EXPECT_EQ(refreshCalls(), 2);
}

TEST_F(TokenRefresh, ANewerSessionInTheFileWinsOverAnUnsavedRenewal)
{
    const QString renewed = jwtExpiringAt(clock.now().addSecs(3600)) + QString(3000, QLatin1Char('a'));
    service.onRpc(QStringLiteral("refresh_token"), FakeReply::json(success(renewed, QStringLiteral("refresh-2"))));
    const Session app(QStringLiteral("from-the-app"), QStringLiteral("app-refresh"), QStringLiteral("u"), clock.now());
    struct Case {
        const char* what;
        // What happens to the file after the renewal could not be saved and before the next token
        // is asked for.
        std::function<void()> meanwhile;
        std::optional<QString> token;
    };
    const Case cases[] = {
        {"signed in again", [&] { SharedSession::write(app); }, app.accessToken},
        {"signed out", [] { SharedSession::clear(); }, std::nullopt},
    };
    for (const Case& c : cases) {
        storeExpiringIn(10);
        {
            nuvaro::test::FileSizeLimit diskFull(1000);
            EXPECT_EQ(valid(), renewed) << c.what;
            // Runs with the limit still in force: the application's session is short enough to be
            // written under it, and clearing needs no space.
            c.meanwhile();
        }
        EXPECT_EQ(valid(), c.token) << c.what;
        // Asked a second time because the unsaved renewal must be gone for good, not just passed
        // over once.
        EXPECT_EQ(valid(), c.token) << c.what;
        // After a sign-out the kept renewal must not bring the file back.
        EXPECT_EQ(SharedSession::read().has_value(), c.token.has_value()) << c.what;
    }
}
