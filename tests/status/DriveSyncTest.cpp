/*
 * Takes DriveSync through sign-ins, changes of user, pauses and sign-outs, and compares the shared
 * session file, the domains and mounts of the drive host, and what the user is told. The first
 * fixture runs the real host; the timing tests use a fake one that records its calls, and a clock
 * whose sleeps end on demand. A cleared session shows in the file as soon as the call returns,
 * while the host's work follows later and has to be waited for.
 */
#include "common/SharedSession.h"
#include "platform/Defaults.h"
#include "platform/fileprovider/DriveBus.h"
#include "platform/fileprovider/ItemIdentifiers.h"
#include "status/DriveDomain.h"
#include "status/DriveSync.h"

#include "DriveHostFixture.h"
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"
#include "support/Mounts.h"

#include <QCoroSignal>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

using nuvaro::common::SharedSession;
using nuvaro::platform::Clock;
using nuvaro::platform::Defaults;
using nuvaro::platform::fp::DomainStatus;
using nuvaro::platform::fp::DriveBus;
using nuvaro::platform::fp::DriveHostLauncher;
using nuvaro::status::DriveSync;
using nuvaro::test::mountCount;

namespace {

// Builds the JSON text of a sign-in. The id is a JSON value so that numbers and booleans can be
// tried too; an undefined `refresh` leaves the member out, while an empty string is written as an
// empty member.
QString signIn(const QJsonValue& id, const QString& token = QStringLiteral("token-1"),
               const QJsonValue& refresh = QStringLiteral("refresh-1"))
{
    QJsonObject object{{QStringLiteral("accessToken"), token}, {QStringLiteral("userData"), QJsonObject{{QStringLiteral("id"), id}}}};
    if (!refresh.isUndefined())
        object.insert(QStringLiteral("refreshToken"), refresh);
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// No session gives an empty string, so a list of samples can show the moments when the file held
// nobody.
QString userOfFile()
{
    const auto session = SharedSession::read();
    return session ? session->userId : QString();
}

int count(const nuvaro::test::LogCapture& log, const QString& line)
{
    return int(log.messages(QStringLiteral("app")).count(line));
}

// A coordinator with the fixture's sign-in and its alerts and notices
// recorded instead of shown.
struct Coordinator {
    // What DriveSync gets when it asks for the sign-in itself; empty means signed out. It is
    // separate from the value passed to sessionChanged, so a test can change one without the
    // other.
    std::optional<QString> current;
    QStringList alerts;
    QStringList notices;
    int alertAnswer = 1;
    // The callback keeps a pointer to this object, so a Coordinator has to stay where it was
    // built.
    DriveSync sync{[this] { return current; }};

    Coordinator()
    {
        sync.setAlertPresenter([this](const DriveSync::Alert& alert) {
            alerts << alert.message;
            return alertAnswer;
        });
        sync.setUserNotice([this](const QString& title, const QString& body) { notices << title + QStringLiteral(" | ") + body; });
    }
};

using DriveSyncTest = nuvaro::test::DriveHostFixture;

} // namespace

TEST(DriveSyncSignIn, ReadsTheMembersItNeeds)
{
    struct Case {
        QString value;
        // Empty means the whole value must be rejected. An empty `refreshToken` with a user id
        // means the sign-in is accepted without one.
        std::optional<QString> userId;
        std::optional<QString> refreshToken = std::nullopt;
    };
    // 9007199254740993 is 2^53 + 1, which a double can't hold: read that way it would end in 992,
    // so the id must be taken as an integer. A refresh token of the wrong type is dropped, but an
    // empty access token or a boolean id rejects the sign-in.
    const Case cases[] = {
        {signIn(QStringLiteral("User-A")), QStringLiteral("User-A"), QStringLiteral("refresh-1")},
        {signIn(42), QStringLiteral("42"), QStringLiteral("refresh-1")},
        {signIn(qint64(9007199254740993)), QStringLiteral("9007199254740993"), QStringLiteral("refresh-1")},
        {signIn(QStringLiteral("a"), QStringLiteral("t"), QString()), QStringLiteral("a"), QString()},
        {signIn(QStringLiteral("a"), QStringLiteral("t"), 7), QStringLiteral("a")},
        {signIn(QStringLiteral("a"), QString()), std::nullopt},
        {signIn(true), std::nullopt},
        {QStringLiteral(R"({"accessToken":"t","userData":[]})"), std::nullopt},
        {QStringLiteral(R"({"accessToken":"t","userData":{}})"), std::nullopt},
        {QStringLiteral(R"({"accessToken":5,"userData":{"id":"a"}})"), std::nullopt},
        {QStringLiteral(R"(["accessToken"])"), std::nullopt},
        {QStringLiteral("not json"), std::nullopt},
    };
    for (const Case& c : cases) {
        const auto parsed = DriveSync::parseSignIn(c.value);
        // Ends the test on a mismatch, so `c.userId` is known to be set wherever it is read below.
        ASSERT_EQ(parsed.has_value(), c.userId.has_value()) << c.value.toStdString();
        if (!parsed)
            continue;
        EXPECT_EQ(parsed->userId, *c.userId) << c.value.toStdString();
        EXPECT_EQ(parsed->refreshToken, c.refreshToken) << c.value.toStdString();
    }
}

TEST_F(DriveSyncTest, SigningInMountsTheDriveAndSigningOutRemovesIt)
{
    Coordinator app;
    app.sync.start();
    // Leaves time for a host started by mistake to be counted.
    QTest::qWait(300);
    // Signed out at start: nothing is started, cleared or removed.
    EXPECT_EQ(DriveHostLauncher::shared().starts(), 0);

    app.sync.sessionChanged(signIn(QStringLiteral("User-A")));
    // Read without waiting: the file is written before sessionChanged returns.
    const auto session = SharedSession::read();
    ASSERT_TRUE(session);
    // The file holds the id in lower case, although parseSignIn keeps the letters as they came.
    EXPECT_EQ(session->userId, QStringLiteral("user-a"));
    EXPECT_EQ(session->accessToken, QStringLiteral("token-1"));
    EXPECT_EQ(session->refreshToken, QStringLiteral("refresh-1"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return mountCount(mountPath()) == 1; }, 20000));
    ASSERT_EQ(domains().size(), 1);
    EXPECT_TRUE(domains()[0].connected);

    // Not sign-ins: nothing changes.
    for (const QString& value : {signIn(QStringLiteral("b"), QString()), QStringLiteral(R"({"accessToken":"t"})"),
                                 QStringLiteral(R"({"accessToken":"t","userData":{"name":"b"}})"), QStringLiteral("{")}) {
        // An empty token, a missing user, a user without an id and broken JSON must not be taken
        // for a sign-out, which is the empty optional further down.
        app.sync.sessionChanged(value);
        EXPECT_EQ(SharedSession::read(), session);
    }
    QTest::qWait(300);
    EXPECT_EQ(domains().size(), 1);

    app.sync.sessionChanged(std::nullopt);
    EXPECT_FALSE(SharedSession::read());
    ASSERT_TRUE(QTest::qWaitFor([&] { return mountCount(mountPath()) == 0 && domains().isEmpty(); }, 20000));
    // The drive is switched on: no prompt came.
    EXPECT_TRUE(app.alerts.isEmpty());
    EXPECT_TRUE(app.notices.isEmpty());
}

TEST_F(DriveSyncTest, ANewUserGetsTheDriveOnlyAfterTheOldOneIsRemoved)
{
    nuvaro::test::LogCapture log;
    Coordinator app;
    app.sync.sessionChanged(signIn(QStringLiteral("ABC")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return mountCount(mountPath()) == 1; }, 20000));

    // The same user in other letters: nothing is removed.
    app.sync.sessionChanged(signIn(QStringLiteral("abc"), QStringLiteral("token-2")));
    // A new token for the same user registers the domain a second time, with no removal in
    // between.
    ASSERT_TRUE(QTest::qWaitFor([&] { return count(log, QStringLiteral("drive domain registered")) == 2; }, 10000));
    EXPECT_EQ(count(log, QStringLiteral("drive domain removed")), 0);
    EXPECT_EQ(SharedSession::read()->accessToken, QStringLiteral("token-2"));

    // What the session file held whenever the host's domains changed.
    QStringList seen;
    nuvaro::platform::fp::DriveHostEvents events;
    QObject::connect(&events, &nuvaro::platform::fp::DriveHostEvents::domainsChanged, [&] { seen << userOfFile(); });
    app.sync.sessionChanged(signIn(QStringLiteral("other"), QStringLiteral("token-3")));
    // The old user's session is gone at once, and the new one waits.
    EXPECT_FALSE(SharedSession::read());
    // The mount alone proves nothing, since the old user's looks the same; the user in the file
    // and the third registration show that the switch is complete.
    ASSERT_TRUE(QTest::qWaitFor([&] { return userOfFile() == QStringLiteral("other") && mountCount(mountPath()) == 1
                                             && count(log, QStringLiteral("drive domain registered")) == 3; },
                                20000));
    ASSERT_FALSE(seen.isEmpty());
    // The first change of domains after the switch is the old one going away. The file must still
    // be empty then, or the old drive could meet the new user's session.
    EXPECT_EQ(seen.first(), QString()) << seen.join(QLatin1Char(',')).toStdString();
    const QStringList lines = log.messages(QStringLiteral("app"));
    EXPECT_LT(lines.indexOf(QStringLiteral("drive domain removed")), lines.lastIndexOf(QStringLiteral("drive domain registered")));
    EXPECT_EQ(SharedSession::read()->accessToken, QStringLiteral("token-3"));
}

TEST_F(DriveSyncTest, SigningOutKeepsUnsyncedFilesAndSaysWhere)
{
    Coordinator app;
    // Nothing can upload.
    for (const char* rpc : {"files_presigned_upload_url", "files_mpu_init"})
        service.injectRpcFault(QString::fromLatin1(rpc), nuvaro::test::Fault::withStatus(503), nuvaro::test::FakeService::kAlways);
    app.sync.sessionChanged(signIn(QStringLiteral("a")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return mountCount(mountPath()) == 1; }, 20000));
    QFile file(mountPath() + QStringLiteral("/draft.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write("not uploaded yet"), 16);
    file.close();
    // The host has to know of the unsynced file before the sign-out, otherwise there would be
    // nothing for it to keep.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !domains().isEmpty() && domains()[0].pendingItems > 0; }, 20000));

    app.sync.sessionChanged(std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app.notices.isEmpty(); }, 20000));
    EXPECT_TRUE(domains().isEmpty());
    const QString notice = app.notices.first();
    // Takes the text between the first " in " and the next ". ", so "Kept in /home/x. Bye" gives
    // "/home/x". A change in the notice's wording has to keep the folder between these two marks.
    const QString folder = notice.section(QStringLiteral(" in "), 1).section(QStringLiteral(". "), 0, 0);
    EXPECT_EQ(nuvaro::test::fileContents(folder + QStringLiteral("/draft.txt")), QByteArray("not uploaded yet")) << notice.toStdString();
}

TEST_F(DriveSyncTest, APauseOutlivesSignInsAndToggles)
{
    Coordinator app;
    // Without a domain the switch flips and nothing starts.
    app.sync.togglePause();
    EXPECT_TRUE(app.sync.isPaused());
    QTest::qWait(200);
    EXPECT_EQ(DriveHostLauncher::shared().starts(), 0);

    // Signing in while paused adds the domain and pauses it again at once.
    app.sync.sessionChanged(signIn(QStringLiteral("a")));
    // One domain that is listed but not connected: the sign-in added it and the stored pause was
    // applied to it.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const auto listed = domains();
        return listed.size() == 1 && !listed[0].connected;
    }, 20000));
    EXPECT_EQ(domains()[0].disconnectReason, QStringLiteral("Paused from the Nuvaro menu"));
    EXPECT_TRUE(domains()[0].disconnectTemporary);

    app.sync.togglePause();
    EXPECT_FALSE(app.sync.isPaused());
    // value(0) gives a default entry when the list is empty, where an index would be out of range.
    ASSERT_TRUE(QTest::qWaitFor([&] { return domains().value(0).connected; }, 10000));

    app.sync.togglePause();
    app.sync.sessionChanged(std::nullopt);
    EXPECT_TRUE(app.sync.isPaused());
    // The pause is kept in the defaults and not with the domain, so signing out leaves it in place
    // for the next sign-in.
    EXPECT_EQ(Defaults::standard().value(QStringLiteral("drive.paused")), QVariant(true));
}

TEST_F(DriveSyncTest, OpeningTheDriveSignedOutAsksToSignIn)
{
    Coordinator app;
    app.sync.openInFinder();
    // Checked without a wait: the alert is presented during the call itself.
    EXPECT_EQ(app.alerts, QStringList{QStringLiteral("Sign in to Nuvaro Desktop first")});

    app.sync.sessionChanged(signIn(QStringLiteral("a")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return mountCount(mountPath()) == 1; }, 20000));
    app.sync.openInFinder();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fileManager.shownFolders.isEmpty(); }, 10000));
    EXPECT_EQ(app.alerts.size(), 1);
}

namespace {

// A clock whose sleeps end when the test says so.
class GatedClock : public QObject, public Clock {
    Q_OBJECT
public:
    // Stands still until a test moves it, so times written to the session file can be compared
    // exactly.
    QDateTime current = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    std::vector<std::chrono::milliseconds> sleeps;

    QDateTime now() const override { return current; }
    // Notes the requested time, then waits for `released` however short that time was. One release
    // ends all sleeps that are waiting at that moment and is lost if there are none. A cancelled
    // sleep also stays until the release and then returns false.
    QCoro::Task<bool> sleep(std::chrono::milliseconds duration, nuvaro::platform::CancelToken cancel) override
    {
        sleeps.push_back(duration);
        co_await qCoro(this, &GatedClock::released);
        co_return !cancel.isCancelled();
    }
    void release() { Q_EMIT released(); }

Q_SIGNALS:
    void released();
};

struct DriveSyncTimingTest : nuvaro::test::FakeHostFixture {
    GatedClock clock;

    void SetUp() override
    {
        FakeHostFixture::SetUp();
        Clock::setCurrent(&clock);
    }
    void TearDown() override
    {
        // The clock belongs to this fixture, so it is taken out of use before the fixture and its
        // members go.
        Clock::setCurrent(nullptr);
        FakeHostFixture::TearDown();
    }
};

// The line the fake host records for a SignalEnumerator call with this domain and container.
const QString workingSetSignal = QStringLiteral("enumerate nuvaro-drive ") + QLatin1String(nuvaro::platform::fp::ItemIdentifiers::workingSet);

} // namespace

TEST_F(DriveSyncTimingTest, TheWorkingSetIsSignalledEvery240sWhileSignedInAndNotPaused)
{
    Coordinator app;
    // Set before start(), which asks for the sign-in through the callback; sessionChanged is not
    // called here.
    app.current = signIn(QStringLiteral("a"));
    app.sync.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.calls.contains(workingSetSignal); }, 10000));
    // Nobody else runs a host: the one on the bus is used.
    EXPECT_EQ(DriveHostLauncher::shared().starts(), 0);
    // One sleep so far, with the signal already sent: the first signal does not wait for the 240
    // s.
    ASSERT_EQ(clock.sleeps, (std::vector<std::chrono::milliseconds>{std::chrono::seconds(240)}));

    struct Tick {
        bool paused;
        bool signedIn;
        bool signals;
    };
    // The pause is written straight to the defaults and the sign-out is made by clearing the file,
    // while `current` still holds a sign-in. Each tick therefore has to look at the stored state
    // anew.
    for (const Tick tick : {Tick{false, true, true}, Tick{true, true, false}, Tick{false, false, false}}) {
        Defaults::standard().setValue(QStringLiteral("drive.paused"), tick.paused);
        if (!tick.signedIn)
            SharedSession::clear();
        host.calls.clear();
        clock.release();
        // A fixed wait, because two of the three ticks must send nothing.
        QTest::qWait(300);
        EXPECT_EQ(host.calls.contains(workingSetSignal), tick.signals) << tick.paused << tick.signedIn;
    }
    // The first sleep and one after each of the three ticks: a tick that sends nothing still goes
    // on to the next sleep.
    EXPECT_EQ(clock.sleeps.size(), 4u);
}

TEST_F(DriveSyncTimingTest, ARequestForASessionIsAnsweredWithoutPingPong)
{
    Coordinator app;
    const QString needed = QString::fromLatin1(SharedSession::neededNotification);
    app.sync.start();
    // Signed out: nothing to answer with.
    SharedSession::post(needed);
    QTest::qWait(300);
    EXPECT_FALSE(SharedSession::read());
    EXPECT_TRUE(host.calls.isEmpty());

    app.current = signIn(QStringLiteral("a"));
    app.sync.sessionChanged(app.current);
    const QDateTime written = SharedSession::read()->updatedAt;
    // Moves the clock, posts a request and tells whether the file gets the new time within 2 s.
    // The steps add up: answers come at 5 s, not at 35 s (30 s after the last answer), again at 95
    // s (90 s after it), and at 96 s because the token is new.
    auto rewrittenAfter = [&](int seconds) {
        clock.current = clock.current.addSecs(seconds);
        SharedSession::post(needed);
        const QDateTime expected = clock.current;
        return QTest::qWaitFor([&] { return SharedSession::read() && SharedSession::read()->updatedAt == expected; }, 2000);
    };
    // The first request is answered, a second one within 60 s with the same
    // sign-in is not, a later one is, and so is one with a new sign-in.
    EXPECT_TRUE(rewrittenAfter(5));
    EXPECT_FALSE(rewrittenAfter(30));
    EXPECT_TRUE(rewrittenAfter(60));
    // Only the callback's value changes, without a call of sessionChanged, so the answer has to
    // fetch the sign-in afresh.
    app.current = signIn(QStringLiteral("a"), QStringLiteral("token-2"));
    EXPECT_TRUE(rewrittenAfter(1));
    EXPECT_EQ(SharedSession::read()->accessToken, QStringLiteral("token-2"));
    EXPECT_NE(written, SharedSession::read()->updatedAt);
}

TEST_F(DriveSyncTimingTest, AHostThatNeverAnswersTheRemovalHoldsANewUserBackAtMost10s)
{
    Coordinator app;
    app.sync.sessionChanged(signIn(QStringLiteral("a")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.calls.contains(workingSetSignal); }, 5000));
    // The fake host now marks the reply to a removal as delayed and never sends it.
    host.holdRemovals = true;
    host.calls.clear();
    // Measures real time, as does the limit under test: nothing releases the gated clock here.
    QElapsedTimer waited;
    waited.start();
    app.sync.sessionChanged(signIn(QStringLiteral("b")));
    EXPECT_FALSE(SharedSession::read());
    // Changes meanwhile wait behind the switch; the latest wins.
    app.sync.sessionChanged(signIn(QStringLiteral("c")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.calls.contains(QStringLiteral("add nuvaro-drive")); }, 15000));
    // Slightly under 10 s, to allow for a timer that fires a little early; the upper bound is the
    // 15 s wait above.
    EXPECT_GE(waited.elapsed(), 9500);
    // The list was emptied before the switch, so position 0 means the removal was asked for before
    // anything else.
    EXPECT_EQ(host.calls.indexOf(QStringLiteral("remove nuvaro-drive")), 0) << host.calls.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(userOfFile(), QStringLiteral("c"));
}

#include "DriveSyncTest.moc"
