// The host's side of the sign-in handoff against the fake service, on a
// manual clock: which requests are taken, the codes and errors sent back to
// the dock app that asked, parking while signed out, and revocation.
#include "ManagerWorld.h"

#include "dockapps/DockAppsPaths.h"
#include "dockapps/RunnerMode.h"
#include "platform/Async.h"
#include "platform/ManualClock.h"
#include "platform/ManualScheduler.h"
#include "platform/desktop/SingleInstance.h"
#include "support/FakeService.h"
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

using namespace nuvaro;
using namespace nuvaro::dockapps;
using namespace std::chrono_literals;
using nuvaro::test::FakeReply;
using nuvaro::test::FakeRequest;
using nuvaro::test::FakeService;
using nuvaro::test::ManagerWorld;

namespace {

// This challenge and the code below are 43 characters long. Cutting either to 42 is enough to have
// it refused.
const QString kChallenge = QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
const QString kCode = QStringLiteral("SplxlOBeZQQYbYS6WxSbIA-0123456789abcdefghij");

// A running dock app: its bundle in the dock-apps folder, the probe
// running from it as the owner of its bus name, printing what it is sent.
struct RunningApp {
    QString key;
    QString bundle;
    std::unique_ptr<QProcess> process;
    // The name the bus gave the probe's connection. The tests pass it to handleAuthURL as the
    // sender, which has to be the owner of the app's bus name.
    QString uniqueName;
    // Grows as long as the app runs and isn't emptied, so replies() returns what has come since
    // the start. Tests that expect one more reply compare sizes.
    QStringList opened;

    QStringList replies()
    {
        // Reads until the probe has been quiet for 50 ms. canReadLine leaves half a line in the
        // buffer until the rest arrives, so a reply isn't cut in two.
        while (process->canReadLine() || process->waitForReadyRead(50)) {
            while (process->canReadLine()) {
                const QString line = QString::fromUtf8(process->readLine()).trimmed();
                // A URL sent to the probe is printed after "open "; mid(5) cuts off those five
                // characters, and other output is skipped.
                if (line.startsWith(QLatin1String("open ")))
                    opened.append(line.mid(5));
            }
        }
        return opened;
    }
};

class Handoff : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fake.isRunning());
        qputenv("NUVARO_API_BASE", fake.baseUrl().toString().toUtf8());
        // Clock and scheduler are replaced before a request is made, so that throttling, expiry
        // and retries follow the test and not real time.
        platform::Clock::setCurrent(&clock);
        platform::Scheduler::setCurrent(&scheduler);
        // This callback and the next read the members when they are called, so a test can take
        // away the token or the sign-in halfway through.
        world.apps().token = [this]() -> QCoro::Task<std::optional<QString>> {
            co_return token;
        };
        world.apps().isSignedIn = [this] { return signedIn; };
        world.apps().showSignIn = [this] { ++signInShown; };
    }

    void TearDown() override
    {
        for (auto& app : apps) {
            app->process->kill();
            app->process->waitForFinished(5000);
        }
        // The current scheduler and clock are members of this fixture, so they are taken out of
        // use before they are destroyed.
        platform::Scheduler::setCurrent(nullptr);
        platform::Clock::setCurrent(nullptr);
    }

    // Registers `key` with a bundle and, unless `fromElsewhere`, runs its
    // copy from that bundle (else the probe from the build tree).
    RunningApp& run(const QString& key, bool fromElsewhere = false)
    {
        auto app = std::make_unique<RunningApp>();
        app->key = key;
        DockAppEntry entry;
        entry.key = key;
        entry.label = key.toUpper();
        entry.fileName = key + QStringLiteral(".app");
        entry.startUrl = QStringLiteral("https://app.nuvaro.test/") + key + QStringLiteral("?standalone=1");
        entry.hostVersion = QStringLiteral("1.4.0");
        world.apps().registry().setEntry(key, entry);
        app->bundle = entry.path();
        QDir().mkpath(app->bundle + QStringLiteral("/Contents/MacOS"));
        const QString probe = test::toolPath(QStringLiteral("nuvaro-test-probe"));
        // The owner of the bus name has to run from inside the app's bundle. A copy of the probe
        // in there meets that condition; the one in the build tree doesn't.
        const QString inside = app->bundle + QStringLiteral("/Contents/MacOS/nuvaro-desktop");
        QFile::copy(probe, inside);
        app->process = std::make_unique<QProcess>();
        app->process->start(fromElsewhere ? probe : inside,
                            {QStringLiteral("application"), platform::SingleInstance::busNameFor(entry.bundleId()),
                             QStringLiteral("ignore")});
        // The probe's first line shows that it is up. The owner of the bus name is asked for after
        // that, since it would be empty too early on.
        EXPECT_TRUE(app->process->waitForReadyRead(10000));
        app->process->readLine();
        app->uniqueName = world.bus().interface()->serviceOwner(platform::SingleInstance::busNameFor(entry.bundleId()));
        // The vector holds pointers, so references returned by earlier calls stay valid when it
        // grows.
        apps.push_back(std::move(app));
        return *apps.back();
    }

    // Builds a request that passes the checks when the arguments are good. `extra` goes at the
    // very end, which lets a test repeat an item after the real one.
    static QUrl request(const QString& key, const QString& state, const QString& challenge = kChallenge,
                        const QString& extra = {})
    {
        return QUrl(QStringLiteral("nuvarodesktop://app-auth?v=1&key=%1&challenge=%2&state=%3&bundle=%4%5")
                        .arg(key, challenge, state, bundleIdFor(key), extra));
    }

    static QString newState() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

    // Lets the event loop run until `condition` holds.
    static bool settle(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 10000); }

    QList<FakeRequest> begins() { return fake.requestsTo(QStringLiteral("/rpc/desktop_app_handoff_begin")); }
    QList<FakeRequest> revokes() { return fake.requestsTo(QStringLiteral("/rpc/desktop_app_handoff_revoke")); }

    ManagerWorld world;
    FakeService fake;
    platform::ManualClock clock;
    // Takes the clock's address, so the clock is declared before it.
    platform::ManualScheduler scheduler{&clock};
    std::optional<QString> token = QStringLiteral("host-token");
    bool signedIn = true;
    int signInShown = 0;
    std::vector<std::unique_ptr<RunningApp>> apps;
};

} // namespace

// The cases start from a good request and spoil something in it or in its sender. A dropped
// request leaves the same log line whatever the reason, and the dock app hears nothing.
TEST_F(Handoff, ARequestThatFailsACheckIsDroppedWithoutAReply)
{
    fake.onRpc(QStringLiteral("desktop_app_handoff_begin"),
               FakeReply::json(QJsonObject{{"success", true}, {"code", kCode}}));
    RunningApp& mail = run(QStringLiteral("mail"));
    // Owns the bus name for "squat" but runs from the build tree, so the place of its program is
    // what is wrong with it.
    RunningApp& squat = run(QStringLiteral("squat"), true);
    // The process goes on running and keeps its bus name while its bundle is removed, which leaves
    // the missing bundle as the reason to refuse.
    run(QStringLiteral("gone"));
    QDir(dockapps::paths::folder() + QStringLiteral("/gone.app")).removeRecursively();
    // "idle" borrows mail's existing bundle, but nobody owns its own bus name. That keeps "not
    // running" apart from "bundle deleted".
    DockAppEntry idle = *world.apps().registry().entry(QStringLiteral("mail"));
    idle.key = QStringLiteral("idle");
    idle.fileName = QStringLiteral("mail.app");
    world.apps().registry().setEntry(QStringLiteral("idle"), idle);

    const QString state = newState();
    test::LogCapture log;
    const struct {
        const char* name;
        QUrl url;
        QString sender;
        // False for a URL that isn't an auth request at all: it is passed over without a log line.
        bool logged = true;
    } cases[] = {
        {"another host", QUrl(request(QStringLiteral("mail"), state).toString().replace(QLatin1String("app-auth"),
                                                                                        QLatin1String("open"))),
         mail.uniqueName, false},
        {"v 2", QUrl(request(QStringLiteral("mail"), state).toString().replace(QLatin1String("v=1"), QLatin1String("v=2"))),
         mail.uniqueName},
        {"no v", QUrl(request(QStringLiteral("mail"), state).toString().replace(QLatin1String("v=1&"), QString())),
         mail.uniqueName},
        {"capital key", request(QStringLiteral("Mail"), state), mail.uniqueName},
        {"not registered", request(QStringLiteral("post"), state), mail.uniqueName},
        {"another app's bundle",
         QUrl(request(QStringLiteral("mail"), state).toString().replace(bundleIdFor(QStringLiteral("mail")),
                                                                         bundleIdFor(QStringLiteral("squat")))),
         mail.uniqueName},
        {"bundle deleted", request(QStringLiteral("gone"), state), apps.back()->uniqueName},
        {"not running", request(QStringLiteral("idle"), state), mail.uniqueName},
        {"not the name's owner", request(QStringLiteral("mail"), state), world.bus().baseService()},
        {"the command line", request(QStringLiteral("mail"), state), QString()},
        {"owner outside the bundle", request(QStringLiteral("squat"), state), squat.uniqueName},
        {"42-character challenge", request(QStringLiteral("mail"), state, kChallenge.left(42)), mail.uniqueName},
        {"state not a UUID", request(QStringLiteral("mail"), QStringLiteral("not-a-uuid")), mail.uniqueName},
    };
    for (const auto& c : cases) {
        // Cleared before each case because the messages are compared as a whole list: exactly one
        // line, or none.
        log.clear();
        world.apps().handleAuthURL(c.url, c.sender);
        EXPECT_EQ(log.messages(QStringLiteral("app")),
                  c.logged ? QStringList{QStringLiteral("dockapps: auth request dropped")} : QStringList())
            << c.name;
    }
    // A call to the service may go out after handleAuthURL has returned, so it gets 100 ms to show
    // up before its absence is checked.
    QTest::qWait(100);
    EXPECT_TRUE(begins().isEmpty());
    EXPECT_TRUE(mail.replies().isEmpty());

    // Two "key" items: the first counts.
    world.apps().handleAuthURL(request(QStringLiteral("mail"), state, kChallenge, QStringLiteral("&key=squat")),
                               mail.uniqueName);
    // More than six of the dropped requests named "mail" and the clock hasn't moved, yet this one
    // is taken: dropped requests don't use up the six a minute.
    ASSERT_TRUE(settle([&] { return !mail.replies().isEmpty(); }));
    EXPECT_EQ(mail.replies(), QStringList{QStringLiteral("nuvaroapp-mail://auth?code=%1&state=%2").arg(kCode, state)});
    const FakeRequest begin = begins().value(0);
    EXPECT_EQ(begin.bearer, QStringLiteral("host-token"));
    // The label is the one in the registry, "MAIL" from key.toUpper(); the request itself carries
    // none.
    EXPECT_EQ(begin.json.toObject(),
              (QJsonObject{{"p_app_key", "mail"}, {"p_code_challenge", kChallenge}, {"p_app_label", "MAIL"}}));
    EXPECT_TRUE(log.contains(QStringLiteral("app"), QStringLiteral("dockapps: begin mail ok")));
}

// The dock app hears less than the log records: a code, one of two known error words, or "denied"
// for the other refusals tried here.
TEST_F(Handoff, TheServicesAnswersBecomeCodesOrErrorWords)
{
    RunningApp& mail = run(QStringLiteral("mail"));
    test::LogCapture log;
    // A code counts if success is true and it has its full length. rate_limited and too_many_apps
    // are passed on although their statuses, 500 and 403, differ. A refusal without a word is
    // logged by its status, and an unknown word of 50 characters is cut to 40 in the log.
    const struct {
        const char* name;
        FakeReply answer;
        QString reply; // the items before "state"
        QString logged;
    } cases[] = {
        {"code", FakeReply::json(QJsonObject{{"success", true}, {"code", kCode}}), QStringLiteral("code=") + kCode,
         QStringLiteral("dockapps: begin mail ok")},
        {"42-character code", FakeReply::json(QJsonObject{{"success", true}, {"code", kCode.left(42)}}),
         QStringLiteral("error=denied"), QStringLiteral("dockapps: begin mail refused: HTTP 200")},
        {"no success", FakeReply::json(QJsonObject{{"code", kCode}}), QStringLiteral("error=denied"),
         QStringLiteral("dockapps: begin mail refused: HTTP 200")},
        {"rate limited", FakeReply::json(QJsonObject{{"error", "rate_limited"}}, 500),
         QStringLiteral("error=rate_limited"), QStringLiteral("dockapps: begin mail refused: rate_limited")},
        {"too many apps", FakeReply::json(QJsonObject{{"error", "too_many_apps"}}, 403),
         QStringLiteral("error=too_many_apps"), QStringLiteral("dockapps: begin mail refused: too_many_apps")},
        {"another word", FakeReply::json(QJsonObject{{"error", QString(50, u'w')}}, 400), QStringLiteral("error=denied"),
         QStringLiteral("dockapps: begin mail refused: ") + QString(40, u'w')},
    };
    for (const auto& c : cases) {
        fake.onRpc(QStringLiteral("desktop_app_handoff_begin"), c.answer);
        const QString state = newState();
        log.clear();
        // The replies add up over the cases, so the wait is for one more than before.
        const qsizetype before = mail.replies().size();
        world.apps().handleAuthURL(request(QStringLiteral("mail"), state), mail.uniqueName);
        ASSERT_TRUE(settle([&] { return mail.replies().size() > before; })) << c.name;
        EXPECT_EQ(mail.replies().last(), QStringLiteral("nuvaroapp-mail://auth?%1&state=%2").arg(c.reply, state))
            << c.name;
        EXPECT_TRUE(log.messages(QStringLiteral("app")).contains(c.logged)) << c.name;
        // Steps of 11 s put the requests at 0, 11, 22, 33, 44 and 55 s. One more case would come
        // at 66 s, when the first has left the window.
        clock.advance(11s); // six requests a minute at most
    }
}

// The six requests are made at 0, 5, 10, 15, 20 and 25 s, so the seventh, at 30 s, still falls
// within a minute of the first.
TEST_F(Handoff, TheSeventhRequestWithinAMinuteIsThrottledPerKey)
{
    fake.onRpc(QStringLiteral("desktop_app_handoff_begin"),
               FakeReply::json(QJsonObject{{"success", true}, {"code", kCode}}));
    RunningApp& mail = run(QStringLiteral("mail"));
    RunningApp& crm = run(QStringLiteral("crm"));
    test::LogCapture log;
    for (int i = 0; i < 6; ++i) {
        world.apps().handleAuthURL(request(QStringLiteral("mail"), newState()), mail.uniqueName);
        ASSERT_TRUE(settle([&] { return mail.replies().size() == i + 1; }));
        clock.advance(5s);
    }
    world.apps().handleAuthURL(request(QStringLiteral("mail"), newState()), mail.uniqueName);
    EXPECT_TRUE(log.contains(QStringLiteral("app"), QStringLiteral("dockapps: mail sign-in requests throttled")));
    world.apps().handleAuthURL(request(QStringLiteral("crm"), newState()), crm.uniqueName);
    ASSERT_TRUE(settle([&] { return crm.replies().size() == 1; }));
    // Six for mail and one for crm: the throttled request didn't reach the service, and mail's
    // full count didn't hold up crm.
    EXPECT_EQ(begins().size(), 7);
    // A minute after the first, there is room again.
    clock.advance(31s);
    // The clock stands at 30 + 31 = 61 s, so the request made at 0 s no longer counts.
    world.apps().handleAuthURL(request(QStringLiteral("mail"), newState()), mail.uniqueName);
    EXPECT_TRUE(settle([&] { return mail.replies().size() == 7; }));
}

TEST_F(Handoff, SignedOutRequestsWaitForTheHostsSignIn)
{
    fake.onRpc(QStringLiteral("desktop_app_handoff_begin"),
               FakeReply::json(QJsonObject{{"success", true}, {"code", kCode}}));
    RunningApp& mail = run(QStringLiteral("mail"));
    signedIn = false;
    QStringList states;
    for (int i = 0; i < 4; ++i) {
        states.append(newState());
        world.apps().handleAuthURL(request(QStringLiteral("mail"), states.last()), mail.uniqueName);
        // Spaces the requests out, so that they expire in the order they came.
        clock.advance(1s);
        scheduler.advance(1s);
    }
    // The sign-in is asked for at each request, including the one that pushes another out.
    EXPECT_EQ(signInShown, 4);
    // 540 s after each: the three still parked are cancelled; the first,
    // pushed out by the fourth, hears nothing.
    scheduler.advance(540s);
    ASSERT_TRUE(settle([&] { return mail.replies().size() == 3; }));
    // Starts at 1 because there are three places for four requests: states[0] gave way, so reply 0
    // belongs to states[1], reply 1 to states[2] and reply 2 to states[3].
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(mail.replies().at(i - 1),
                  QStringLiteral("nuvaroapp-mail://auth?error=signed_out_cancelled&state=") + states.at(i));
    }
    EXPECT_TRUE(begins().isEmpty());
}

// Three requests wait for the same app and two are answered. The first is sent off at sign-in; of
// the two behind it, the later one takes the single waiting place, so states[1] gets no reply.
TEST_F(Handoff, AtSignInTheFirstParkedIsMintedAndTheLastWaitsBehindIt)
{
    fake.onRpc(QStringLiteral("desktop_app_handoff_begin"),
               FakeReply::json(QJsonObject{{"success", true}, {"code", kCode}}));
    RunningApp& mail = run(QStringLiteral("mail"));
    signedIn = false;
    QStringList states;
    for (int i = 0; i < 3; ++i) {
        states.append(newState());
        world.apps().handleAuthURL(request(QStringLiteral("mail"), states.last()), mail.uniqueName);
    }
    signedIn = true;
    world.apps().sessionChanged(QStringLiteral("{}"), QStringLiteral("host-token"));
    ASSERT_TRUE(settle([&] { return mail.replies().size() == 2; }));
    // Both expected replies are in; the pause gives a wrongly sent third one time to arrive.
    QTest::qWait(200);
    EXPECT_EQ(mail.replies(), (QStringList{QStringLiteral("nuvaroapp-mail://auth?code=%1&state=%2").arg(kCode, states[0]),
                                           QStringLiteral("nuvaroapp-mail://auth?code=%1&state=%2").arg(kCode, states[2])}));
    // Nothing is left for the expiry to answer.
    scheduler.advance(600s);
    QTest::qWait(100);
    EXPECT_EQ(mail.replies().size(), 2);
}

TEST_F(Handoff, ARequestReparkedAfterA401KeepsItsFirstTime)
{
    fake.onRpc(QStringLiteral("desktop_app_handoff_begin"), FakeReply::json(QJsonObject{{"error", "jwt"}}, 401));
    RunningApp& mail = run(QStringLiteral("mail"));
    world.apps().handleAuthURL(request(QStringLiteral("mail"), newState()), mail.uniqueName);
    // A 401 isn't passed on to the dock app. The request is parked and the host's sign-in shown,
    // although signedIn still says true.
    ASSERT_TRUE(settle([&] { return signInShown == 1; }));
    EXPECT_EQ(begins().size(), 1);
    // Signed in again 541 s after the request: too old to mint, and its
    // expiry finds nothing.
    clock.advance(541s);
    // Parked requests last 540 s from their arrival, so at 541 s this one is too old, and the
    // sign-in asks for no code.
    world.apps().sessionChanged(QStringLiteral("{}"), QStringLiteral("host-token"));
    // Now the expiry gets its turn. The request is gone already, so no signed_out_cancelled is
    // sent either.
    scheduler.advance(541s);
    QTest::qWait(200);
    EXPECT_EQ(begins().size(), 1);
    EXPECT_TRUE(mail.replies().isEmpty());
}

TEST_F(Handoff, AnUnknownSessionIsTriedOnceMore)
{
    fake.onRpc(QStringLiteral("desktop_app_handoff_begin"),
               FakeReply::json(QJsonObject{{"error", "session_unknown"}}, 400));
    RunningApp& mail = run(QStringLiteral("mail"));
    test::LogCapture log;
    const QString state = newState();
    world.apps().handleAuthURL(request(QStringLiteral("mail"), state), mail.uniqueName);
    // The first refusal is held back: the single reply comes after the second try has failed too,
    // and session_unknown reaches the dock app as "denied".
    ASSERT_TRUE(settle([&] { return !mail.replies().isEmpty(); }));
    EXPECT_EQ(mail.replies(), QStringList{QStringLiteral("nuvaroapp-mail://auth?error=denied&state=") + state});
    EXPECT_EQ(begins().size(), 2);
    // The manual clock records the 3 s pause between the tries instead of really waiting; a third
    // try with a pause would add an entry.
    EXPECT_EQ(clock.sleeps(), std::vector<std::chrono::milliseconds>{3s});
    EXPECT_EQ(log.messages(QStringLiteral("app")).count(QStringLiteral("dockapps: begin mail refused: session_unknown")),
              2);

    // Without a token the request waits for a sign-in.
    token.reset();
    // signedIn is still true here; a missing token alone is enough to have the sign-in shown.
    world.apps().handleAuthURL(request(QStringLiteral("mail"), newState()), mail.uniqueName);
    EXPECT_TRUE(settle([&] { return signInShown == 1; }));
}

// The manager has to remember the last token it was given, because the sign-out that sets off the
// revocation comes without one.
TEST_F(Handoff, SigningOutRevokesTheDockAppsOnce)
{
    fake.onRpc(QStringLiteral("desktop_app_handoff_revoke"), FakeReply::json(QJsonObject{{"ok", true}}));
    test::LogCapture log;
    world.apps().sessionChanged(QStringLiteral("{}"), QStringLiteral("first-token"));
    // No dock apps: nothing to revoke, and the token is kept.
    world.apps().sessionChanged(std::nullopt, std::nullopt);
    QTest::qWait(100);
    EXPECT_TRUE(revokes().isEmpty());

    run(QStringLiteral("mail"));
    // A sign-in reported without a token keeps the one before.
    world.apps().sessionChanged(QStringLiteral("{}"), std::nullopt);
    world.apps().sessionChanged(std::nullopt, std::nullopt);
    ASSERT_TRUE(settle([&] { return revokes().size() == 1; }));
    // Neither the sign-out without dock apps nor the sign-in without a token has replaced the
    // remembered one.
    EXPECT_EQ(revokes().at(0).bearer, QStringLiteral("first-token"));
    // The null key stands for the dock apps together, so one call is enough however many there
    // are.
    EXPECT_EQ(revokes().at(0).json.toObject(), (QJsonObject{{"p_app_key", QJsonValue::Null}}));
    EXPECT_TRUE(settle([&] { return log.contains(QStringLiteral("app"), QStringLiteral("dockapps: revoke all HTTP 200")); }));
    // A repeated sign-out with no sign-in in between must not send another revocation.
    world.apps().sessionChanged(std::nullopt, std::nullopt);
    QTest::qWait(200);
    EXPECT_EQ(revokes().size(), 1);

    // A refused revocation is tried once more, 2 s later.
    fake.onRpc(QStringLiteral("desktop_app_handoff_revoke"), FakeReply::json(QJsonObject{}, 500));
    world.apps().sessionChanged(QStringLiteral("{}"), QStringLiteral("second-token"));
    world.apps().sessionChanged(std::nullopt, std::nullopt);
    // The earlier revocation, the refused one and its single repeat make three.
    ASSERT_TRUE(settle([&] { return revokes().size() == 3; }));
    // One entry in all, so the revocation that succeeded earlier was followed by no pause.
    EXPECT_EQ(clock.sleeps(), std::vector<std::chrono::milliseconds>{2s});
}
