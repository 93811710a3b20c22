// The drive client's session binding and its one forced refresh, against the
// fake drive and the shared session file.
#include "drive/DriveClient.h"

#include "platform/Files.h"
#include "platform/ManualClock.h"

#include "support/FakeDrive.h"
#include "support/FakeService.h"
#include "support/NoticeWaiter.h"

#include <QJsonObject>
#include <gtest/gtest.h>

using nuvaro::common::SharedSession;
using nuvaro::drive::DomainState;
using nuvaro::drive::DriveApi;
using nuvaro::drive::DriveClient;
using nuvaro::drive::DriveError;
using nuvaro::drive::DriveItem;
using nuvaro::drive::DriveResult;
using nuvaro::platform::Clock;
using nuvaro::platform::ManualClock;
using nuvaro::test::FakeDrive;
using nuvaro::test::FakeReply;
using nuvaro::test::FakeRequest;
using nuvaro::test::FakeService;
using nuvaro::test::NoticeWaiter;
using Session = SharedSession::Session;

namespace {

// Binds two tokens to two users on the fake drive and puts the client's clock under test control.
// The request counts below are running totals for one test, so an expectation of 4 after one of 2
// means two more requests.
class DriveClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.isRunning());
        // The shared session's refresh goes to the fake as well.
        qputenv("NUVARO_API_BASE", service.baseUrl().toString().toUtf8());
        service.addModule(drive);
        // With no default user the drive refuses a token that is not added below. That is what
        // makes "expired" and "still-refused" count as bad tokens in the tests.
        drive->setDefaultUser(std::nullopt);
        drive->addUser(QStringLiteral("tok-a"), QStringLiteral("user-a"));
        drive->addUser(QStringLiteral("tok-b"), QStringLiteral("user-b"));
        folderA = drive->addFolder(QStringLiteral("user-a"), std::nullopt, QStringLiteral("A"));
        // A fixed noon lets the tests cross the one-minute limit with advance() instead of
        // waiting.
        clock.setNow(QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC));
        Clock::setCurrent(&clock);
    }
    // The clock is a member of the fixture, so the global pointer to it has to be cleared before
    // the fixture is destroyed.
    void TearDown() override { Clock::setCurrent(nullptr); }

    // Replaces the shared session file, as a sign-in in the application would. It is static so
    // that a refresh handler without captures can call it in the middle of a renewal.
    static void signIn(const QString& token, const QString& userId,
                       std::optional<QString> refresh = QStringLiteral("refresh-1"))
    {
        SharedSession::write(Session(token, std::move(refresh), userId, QDateTime::currentDateTimeUtc()));
    }

    // Answers the session refresh with `token` (none: refuses it).
    void refreshYields(std::optional<QString> token)
    {
        // Tests call this again to change the answer part way through; the later answer then
        // applies.
        if (token)
            service.onRpc(QStringLiteral("refresh_token"),
                          FakeReply::json(QJsonObject{{"success", true}, {"access_token", *token}}));
        else
            service.onRpc(QStringLiteral("refresh_token"), FakeReply::error(401, QStringLiteral("invalid_grant")));
    }

    // Blocks until the whole call is over, including a refresh and a repeat. The id is captured by
    // value because the client may run the function twice.
    DriveResult<DriveItem> lookUp(const DriveClient& client, const QString& id)
    {
        return QCoro::waitFor(client.call([id](DriveApi& api) { return api.item(id); }));
    }

    int attempts() const { return service.requestsTo(QStringLiteral("/rpc/drive_sync_item")).size(); }
    int refreshes() const { return service.requestsTo(QStringLiteral("/rpc/refresh_token")).size(); }

    FakeService service;
    std::shared_ptr<FakeDrive> drive = std::make_shared<FakeDrive>();
    QString folderA;
    ManualClock clock;
    // Built with the fixture, before the test body runs, so it is in place before the first call
    // that could ask for a session.
    NoticeWaiter needed{QString::fromLatin1(SharedSession::neededNotification)};
};

nuvaro::platform::fp::Domain domain(const QString& identifier) { return {identifier, QStringLiteral("Drive")}; }

} // namespace

// The part after "nuvaro-drive-" names the user and is lower-cased, so "AbC" gives "abc". The bare
// application identifier and an identifier with another prefix name nobody.
TEST(DriveClientDomains, ExpectedUserComesFromTheIdentifier)
{
    EXPECT_EQ(DriveClient::expectedUserId(QStringLiteral("nuvaro-drive")), std::nullopt);
    EXPECT_EQ(DriveClient::expectedUserId(QStringLiteral("nuvaro-drive-AbC")), QStringLiteral("abc"));
    EXPECT_EQ(DriveClient::expectedUserId(QStringLiteral("other-AbC")), std::nullopt);
}

TEST_F(DriveClientTest, AUserDomainServesOnlyItsOwnUser)
{
    const DriveClient client(domain(QStringLiteral("nuvaro-drive-User-A")), service.baseUrl());
    EXPECT_EQ(client.expectedUserId(), QStringLiteral("user-a"));

    // A session file whose user id is stored in another case does not match:
    // no token is handed out, nothing is sent, a fresh session is requested.
    const auto address = SharedSession::fileAddress();
    // The file is written as raw JSON to control exactly how the user id is spelled in it.
    ASSERT_TRUE(address);
    ASSERT_TRUE(nuvaro::platform::Files::writeAtomically(
        *address,
        R"({"accessToken":"tok-a","refreshToken":"r","updatedAt":"2026-03-01T12:00:00Z","userId":"User-A"})", 0600));
    // Reading keeps the capitals. The refusal below therefore comes from comparing "User-A" with
    // the expected "user-a", not from an unreadable file.
    ASSERT_EQ(SharedSession::read()->userId, QStringLiteral("User-A"));
    EXPECT_EQ(lookUp(client, folderA).error(), DriveError::unauthorized());
    EXPECT_EQ(attempts(), 0);
    EXPECT_EQ(refreshes(), 0);
    EXPECT_TRUE(needed.wait(1));

    // tok-b is a token the drive would accept, yet the client refuses it locally: the count of
    // attempts stays at 0.
    signIn(QStringLiteral("tok-b"), QStringLiteral("user-b"));
    EXPECT_EQ(lookUp(client, folderA).error(), DriveError::unauthorized());
    EXPECT_EQ(attempts(), 0);

    // The same client object now succeeds, so the session has to be looked at for each call and
    // not kept from construction.
    signIn(QStringLiteral("tok-a"), QStringLiteral("user-a"));
    ASSERT_TRUE(lookUp(client, folderA).ok());
    EXPECT_EQ(attempts(), 1);
}

TEST_F(DriveClientTest, TheApplicationDomainBindsToItsFirstUser)
{
    const DriveClient client(domain(QStringLiteral("nuvaro-drive")), service.baseUrl());
    EXPECT_EQ(client.expectedUserId(), std::nullopt);
    // Building a client binds nothing; the binding is made by the first call that succeeds.
    EXPECT_EQ(DomainState(QStringLiteral("nuvaro-drive")).boundUserId(), std::nullopt);

    signIn(QStringLiteral("tok-a"), QStringLiteral("user-a"));
    ASSERT_TRUE(lookUp(client, folderA).ok());
    // A newly made DomainState sees the user, so the binding is stored under the domain's
    // identifier and not inside the client.
    EXPECT_EQ(DomainState(QStringLiteral("nuvaro-drive")).boundUserId(), QStringLiteral("user-a"));

    // Another account signs in: its session is refused as not signed in,
    // before any request, by this client and by any later one.
    signIn(QStringLiteral("tok-b"), QStringLiteral("user-b"));
    EXPECT_FALSE(client.sessionMatches());
    EXPECT_EQ(lookUp(client, folderA).error(), DriveError::unauthorized());
    const DriveClient later(domain(QStringLiteral("nuvaro-drive")), service.baseUrl());
    // Uses a different call from the lookup above, to show that the session check covers more than
    // one endpoint.
    EXPECT_EQ(QCoro::waitFor(later.call<QString>([](DriveApi& api) { return api.currentCursor(); })).error(),
              DriveError::unauthorized());
    // The single attempt is user-a's successful lookup from before the switch.
    EXPECT_EQ(attempts(), 1);
    EXPECT_TRUE(service.requestsTo(QStringLiteral("/rpc/drive_sync_cursor")).isEmpty());
    EXPECT_EQ(refreshes(), 0);
    EXPECT_TRUE(needed.wait(1));

    // The refusals have not disturbed the binding: when user-a returns, even the client that was
    // refused from its first call works.
    signIn(QStringLiteral("tok-a"), QStringLiteral("user-a"));
    EXPECT_TRUE(lookUp(later, folderA).ok());
    // Another domain keeps its own binding.
    const DriveClient other(domain(QStringLiteral("nuvaro-drive-user-b")), service.baseUrl());
    signIn(QStringLiteral("tok-b"), QStringLiteral("user-b"));
    EXPECT_TRUE(QCoro::waitFor(other.call<QString>([](DriveApi& api) { return api.currentCursor(); })).ok());
}

// The drive refuses "expired" (attempt 1), the refresh yields tok-a, and the repeated call
// succeeds (attempt 2).
TEST_F(DriveClientTest, ARefusedTokenIsRefreshedOnceAndTheCallRepeated)
{
    const DriveClient client(domain(QStringLiteral("nuvaro-drive-user-a")), service.baseUrl());
    signIn(QStringLiteral("expired"), QStringLiteral("user-a"));
    refreshYields(QStringLiteral("tok-a"));
    const auto item = lookUp(client, folderA);
    ASSERT_TRUE(item.ok()) << item.error().description().toStdString();
    EXPECT_EQ(item.value().id, folderA);
    EXPECT_EQ(refreshes(), 1);
    EXPECT_EQ(attempts(), 2);
    // The renewed token is written back to the shared session, so the next call starts with it
    // instead of refreshing again.
    EXPECT_EQ(SharedSession::read()->accessToken, QStringLiteral("tok-a"));
    EXPECT_TRUE(needed.quietFor(300));
}

TEST_F(DriveClientTest, ARefusalThatSurvivesTheRefreshAsksForAFreshSessionAtMostOncePerMinute)
{
    const DriveClient client(domain(QStringLiteral("nuvaro-drive-user-a")), service.baseUrl());
    signIn(QStringLiteral("expired"), QStringLiteral("user-a"));
    // The refresh itself succeeds, but the drive does not know the new token, so the repeated call
    // is refused too.
    refreshYields(QStringLiteral("still-refused"));
    EXPECT_EQ(lookUp(client, folderA).error(), DriveError::unauthorized());
    EXPECT_EQ(refreshes(), 1);
    EXPECT_EQ(attempts(), 2);
    EXPECT_TRUE(needed.wait(1));

    // Within the minute: the same single refresh and retry, but no second
    // request to the application.
    clock.advance(std::chrono::seconds(59));
    EXPECT_EQ(lookUp(client, folderA).error(), DriveError::unauthorized());
    EXPECT_EQ(refreshes(), 2);
    EXPECT_EQ(attempts(), 4);
    // A refresh that yields nothing: one attempt only.
    refreshYields(std::nullopt);
    // Without a new token there is nothing to repeat the call with, so refreshes go from 2 to 3
    // but attempts only from 4 to 5.
    EXPECT_EQ(lookUp(client, folderA).error(), DriveError::unauthorized());
    EXPECT_EQ(refreshes(), 3);
    EXPECT_EQ(attempts(), 5);
    EXPECT_TRUE(needed.quietFor(300));

    // The limit is the domain's, whichever client asks.
    const DriveClient sameDomain(domain(QStringLiteral("nuvaro-drive-user-a")), service.baseUrl());
    sameDomain.requestFreshToken();
    EXPECT_TRUE(needed.quietFor(300));

    // 59 and 2 seconds make 61 since the first notice, so the limit has passed. The refused calls
    // in between must not have restarted the minute.
    clock.advance(std::chrono::seconds(2));
    EXPECT_EQ(lookUp(client, folderA).error(), DriveError::unauthorized());
    EXPECT_TRUE(needed.wait(1));
}

TEST_F(DriveClientTest, OtherFailuresPassThroughUntouched)
{
    const DriveClient client(domain(QStringLiteral("nuvaro-drive-user-a")), service.baseUrl());
    signIn(QStringLiteral("tok-a"), QStringLiteral("user-a"));
    EXPECT_EQ(lookUp(client, QStringLiteral("3f2504e0-4f89-11d3-9a0c-0305e82c3301")).error(), DriveError::notFound());
    drive->failNext(QStringLiteral("drive_sync_item"), 503, QStringLiteral("unavailable"));
    EXPECT_EQ(lookUp(client, folderA).error().kind(), DriveError::Kind::Server);
    // One attempt for each of the two lookups: neither a missing item nor a 503 is repeated or
    // leads to a refresh.
    EXPECT_EQ(attempts(), 2);
    EXPECT_EQ(refreshes(), 0);
    EXPECT_TRUE(needed.quietFor(300));
}

TEST_F(DriveClientTest, NoSessionMeansNotSignedIn)
{
    const DriveClient client(domain(QStringLiteral("nuvaro-drive")), service.baseUrl());
    SharedSession::clear();
    EXPECT_FALSE(client.sessionMatches());
    EXPECT_EQ(lookUp(client, folderA).error(), DriveError::unauthorized());
    EXPECT_EQ(attempts(), 0);
    EXPECT_EQ(refreshes(), 0);
    EXPECT_TRUE(needed.wait(1));
    // A call that fails for want of a session must leave the domain unbound, free for whoever
    // signs in first.
    EXPECT_EQ(DomainState(QStringLiteral("nuvaro-drive")).boundUserId(), std::nullopt);
}

TEST_F(DriveClientTest, NoTokenOfAUserWhoSignedInDuringARenewal)
{
    // user-a's token is about to expire; while it is renewed, the application
    // signs in as user-b.
    const auto base64url = [](const QByteArray& bytes) {
        // The parts of a JWT are base64url without padding, so the trailing equals signs are left
        // out.
        return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    };
    // The expiry is ten seconds after the manual clock's noon, near enough that the client renews
    // before sending anything. The signature is only a filler, as this token never reaches the
    // drive.
    const QString expiring = base64url(R"({"alg":"HS256"})") + QLatin1Char('.')
        + base64url("{\"exp\":" + QByteArray::number(clock.now().addSecs(10).toSecsSinceEpoch()) + '}')
        + QStringLiteral(".sig");
    // By the time tok-a is returned, the session file already belongs to user-b. The client must
    // then hand out neither the renewed token nor the one now in the file.
    service.onRpc(QStringLiteral("refresh_token"), [](const FakeRequest&) {
        signIn(QStringLiteral("tok-b"), QStringLiteral("user-b"));
        return FakeReply::json(QJsonObject{{"success", true}, {"access_token", "tok-a"}});
    });
    // The application's domain, bound to user-a by its first call, and
    // user-a's own domain.
    signIn(QStringLiteral("tok-a"), QStringLiteral("user-a"));
    const DriveClient appDomain(domain(QStringLiteral("nuvaro-drive")), service.baseUrl());
    // This success binds the application's domain to user-a. The other domain needs no such call,
    // since its identifier names the user.
    ASSERT_TRUE(lookUp(appDomain, folderA).ok());
    const DriveClient userDomain(domain(QStringLiteral("nuvaro-drive-user-a")), service.baseUrl());

    for (const DriveClient* client : {&appDomain, &userDomain}) {
        const std::string what = client->domainIdentifier().toStdString();
        // A token asked for before a request.
        signIn(expiring, QStringLiteral("user-a"));
        // The session has to be written anew before each step, because the refresh handler leaves
        // user-b signed in.
        EXPECT_EQ(lookUp(*client, folderA).error(), DriveError::unauthorized()) << what;
        // A renewal forced by an upload.
        signIn(expiring, QStringLiteral("user-a"));
        // The first pair of parentheses fetches the provider, the second runs it; no token may
        // come out.
        EXPECT_EQ(QCoro::waitFor(client->api().refreshProvider()()), std::nullopt) << what;
    }
    // Two clients with two renewals each make 4 refreshes. The one attempt is the binding lookup,
    // so no renewal was followed by a drive request.
    EXPECT_EQ(refreshes(), 4);
    EXPECT_EQ(attempts(), 1);
    for (const FakeRequest& request : service.requestsTo(QStringLiteral("/rpc/drive_sync_item")))
        EXPECT_NE(request.header("Authorization"), QByteArray("Bearer tok-b"));
}
