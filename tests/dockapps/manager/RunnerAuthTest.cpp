// A dock app's sign-in through the host, with the host's opening and the
// clock in the test's hands and the redeem against the fake service; and
// its placeholder.
#include "dockapps/Pkce.h"
#include "dockapps/RunnerAuth.h"
#include "platform/ManualClock.h"
#include "support/FakeService.h"
#include "support/LogCapture.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>
#include <QUuid>

#include <gtest/gtest.h>

#include <thread>

using namespace nuvaro;
using namespace nuvaro::dockapps;
using namespace std::chrono_literals;
using nuvaro::test::FakeReply;
using nuvaro::test::FakeRequest;
using nuvaro::test::FakeService;

namespace {

// Exactly 43 characters. One test cuts it to 42 and expects the reply to be ignored, so the length
// matters.
const QString kCode = QStringLiteral("SplxlOBeZQQYbYS6WxSbIA-0123456789abcdefghij");
// The service's answer in its own snake_case names. What gets stored uses camelCase, and an answer
// without user_data is refused.
const QJsonObject kSession{{"access_token", "acc"}, {"refresh_token", "ref"}, {"user_data", QJsonObject{{"id", 7}}}};

// Puts a RunnerAuth between hooks that only count or record, so no page is loaded and no host
// process is started. Tests drive it through start(), beginHandoff() and handleReply(), move the
// clock by hand, and read the outcome from the counters, from `requests` and from shown(). Only
// the redeem goes over HTTP, to the fake service, so it is the one step that needs waiting for.
class Runner : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fake.isRunning());
        qputenv("NUVARO_API_BASE", fake.baseUrl().toString().toUtf8());
        qputenv("NUVARO_WEB_APP_URL", "https://app.nuvaro.test/");
        // The clock is installed as a raw pointer for the whole process, so TearDown() must take
        // it out before the fixture's clock is destroyed.
        platform::Clock::setCurrent(&clock);
        shell::RunnerConfig config;
        config.key = QStringLiteral("mail");
        config.label = QStringLiteral("Mail");
        config.startUrl = QUrl(QStringLiteral("https://app.nuvaro.test/mail?standalone=1"));
        config.hostVersion = QStringLiteral("1.4.0");
        auth = std::make_unique<RunnerAuth>(config);
        auth->loadStart = [this] { ++starts; };
        auth->loadEmailLogin = [this] { ++emailLogins; };
        // Records true when a view is put up and false when it is taken away.
        auth->showPlaceholder = [this](RunnerAuthView* view) { placeholders.append(view != nullptr); };
        // `stored` works both ways: a test can fill it to begin signed in, and seed() below fills
        // it when a sign-in succeeds.
        auth->hasStoredSession = [this] { return stored.has_value(); };
        auth->seed = [this](const QByteArray& value) {
            stored = value;
            return true;
        };
        // Looks at hostInstalled on each call, so a test can install the host halfway through.
        auth->findHost = [this]() -> std::optional<QUrl> {
            if (!hostInstalled)
                return std::nullopt;
            return QUrl::fromLocalFile(QStringLiteral("/opt/Nuvaro Desktop.app/"));
        };
        // Answers before it returns, so a test sees the outcome of an opening right after the
        // call, without an event loop. The request is recorded even when openError makes the
        // opening fail.
        auth->openHost = [this](const QUrl& request, std::function<void(int)> done) {
            requests.append(request);
            done(openError);
        };
    }

    void TearDown() override
    {
        // The runner goes while the manual clock is still installed, so nothing it does on its way
        // out meets another clock.
        auth.reset();
        platform::Clock::setCurrent(nullptr);
    }

    // Picks the latest request when no index is given. value() returns an empty address for an
    // index out of range, so with no requests the result is an empty string and not a crash.
    QString state(int request = -1) const
    {
        return QUrlQuery(requests.value(request < 0 ? requests.size() - 1 : request)).queryItemValue(QStringLiteral("state"));
    }

    // The scheme carries the key, "mail", and `items` is put after the question mark as it stands.
    QUrl reply(const QString& items) const { return QUrl(QStringLiteral("nuvaroapp-mail://auth?") + items); }

    RunnerAuthView::State shown() const
    {
        // Without a view this yields a failure reading "none", a message no test expects, so a
        // comparison fails cleanly where a null view would crash.
        return auth->view() ? auth->view()->state() : RunnerAuthView::State(RunnerAuthView::Failed{QStringLiteral("none")});
    }

    FakeService fake;
    platform::ManualClock clock;
    std::unique_ptr<RunnerAuth> auth;
    std::optional<QByteArray> stored;
    bool hostInstalled = true;
    // Zero means the host was opened; any other value is passed on as the error.
    int openError = 0;
    int starts = 0;
    int emailLogins = 0;
    QList<bool> placeholders;
    QList<QUrl> requests;
};

bool failedWith(const RunnerAuthView::State& state, const QString& message)
{
    // The type is checked first because std::get throws when the variant holds another state.
    return std::holds_alternative<RunnerAuthView::Failed>(state) && std::get<RunnerAuthView::Failed>(state).message == message;
}

} // namespace

TEST_F(Runner, AStoredSignInLoadsThePageAndAsksNothing)
{
    // The content does not matter here, since the hasStoredSession hook only asks whether there is
    // a value.
    stored = "{}";
    auth->start();
    EXPECT_EQ(starts, 1);
    EXPECT_TRUE(requests.isEmpty());
    // Not even a call that hides the placeholder is expected.
    EXPECT_TRUE(placeholders.isEmpty());
}

TEST_F(Runner, TheRequestAndItsRepeats)
{
    test::LogCapture log;
    hostInstalled = false;
    auth->start();
    EXPECT_EQ(shown(), RunnerAuthView::State(RunnerAuthView::HostMissing{}));
    EXPECT_TRUE(log.contains(QStringLiteral("app"), QStringLiteral("dockapp: host not installed")));
    EXPECT_TRUE(requests.isEmpty());
    hostInstalled = true;
    // Coming to the front looks for the host again and asks at once. The clock has not moved since
    // start(), so a try that found no host does not count towards the 3 s between requests.
    auth->appBecameActive();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(shown(), RunnerAuthView::State(RunnerAuthView::Waiting{}));

    const QUrlQuery query(requests.at(0));
    EXPECT_EQ(requests.at(0).scheme(), QStringLiteral("nuvarodesktop"));
    EXPECT_EQ(requests.at(0).host(), QStringLiteral("app-auth"));
    // The five are v, key, challenge, state and bundle.
    EXPECT_EQ(query.queryItems().size(), 5);
    EXPECT_EQ(query.queryItems().at(0), qMakePair(QStringLiteral("v"), QStringLiteral("1")));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("key")), QStringLiteral("mail"));
    EXPECT_TRUE(pkce::isToken43(query.queryItemValue(QStringLiteral("challenge"))));
    // A UUID without braces: 32 hex digits and 4 hyphens.
    EXPECT_EQ(state().size(), 36);
    EXPECT_EQ(state(), state().toUpper());
    EXPECT_EQ(query.queryItemValue(QStringLiteral("bundle")), QStringLiteral("com.corby.works.nuvarodesktop.app.mail"));

    // Try Again twice within 3 s asks once more only after them.
    auth->view()->primaryButton()->click();
    // Both clicks fall at the same clock time as the first request, so the count stays at 1.
    auth->view()->primaryButton()->click();
    EXPECT_EQ(requests.size(), 1);
    // Exactly 3 s is enough. The first click after it is sent and starts a new gap, which holds
    // the second one back: 2 requests, not 3.
    clock.advance(3s);
    auth->view()->primaryButton()->click();
    auth->view()->primaryButton()->click();
    EXPECT_EQ(requests.size(), 2);

    // A host that cannot be reached.
    openError = 2;
    // Moves past the gap left by the second request, so that this attempt really reaches openHost.
    clock.advance(3s);
    auth->beginHandoff();
    // openHost has already answered 2, so the failure is on show as soon as beginHandoff()
    // returns.
    EXPECT_TRUE(failedWith(shown(), QStringLiteral("Nuvaro Desktop did not answer. Update Nuvaro Desktop, then try again.")));
    EXPECT_TRUE(log.contains(QStringLiteral("app"), QStringLiteral("dockapp: host open failed: 2")));
}

TEST_F(Runner, RepliesThatDoNotMatchAreDropped)
{
    fake.onRpc(QStringLiteral("desktop_app_handoff_redeem"), FakeReply::json(kSession));
    test::LogCapture log;
    auth->start();
    // Kept so that the table below can answer a request that has since been replaced.
    const QString first = state();
    clock.advance(3s);
    auth->beginHandoff(); // replaces the pending request
    const QString current = state();
    // `logged` separates two kinds of refusal. A well-formed reply whose state is wrong or absent
    // leaves a log line, while one with another scheme, another host or a code of the wrong length
    // is ignored without that line.
    const struct {
        const char* name;
        QUrl url;
        bool logged;
    } dropped[] = {
        {"another state", reply(QStringLiteral("code=%1&state=%2").arg(kCode, QUuid::createUuid().toString())), true},
        {"the replaced request", reply(QStringLiteral("code=%1&state=%2").arg(kCode, first)), true},
        {"no state", reply(QStringLiteral("code=") + kCode), true},
        {"another scheme", QUrl(QStringLiteral("nuvaroapp-crm://auth?code=%1&state=%2").arg(kCode, current)), false},
        {"another host", QUrl(QStringLiteral("nuvaroapp-mail://open?code=%1&state=%2").arg(kCode, current)), false},
        {"42-character code", reply(QStringLiteral("code=%1&state=%2").arg(kCode.left(42), current)), false},
    };
    for (const auto& c : dropped) {
        // Cleared for each case, or the line from an earlier one would satisfy the check.
        log.clear();
        auth->handleReply(c.url);
        EXPECT_EQ(log.contains(QStringLiteral("app"), QStringLiteral("dockapp: reply dropped (no matching request)")),
                  c.logged)
            << c.name;
        // A dropped reply must not use up the pending request; the real answer after the loop
        // depends on that.
        EXPECT_EQ(shown(), RunnerAuthView::State(RunnerAuthView::Waiting{})) << c.name;
    }
    // Still answerable, in capitals too: the code is redeemed.
    auth->handleReply(QUrl(QStringLiteral("NUVAROAPP-MAIL://auth?code=%1&state=%2").arg(kCode, current)));
    // True straight away, because the HTTP call has only begun and its answer needs the event
    // loop.
    EXPECT_TRUE(auth->redeeming());
    EXPECT_EQ(shown(), RunnerAuthView::State(RunnerAuthView::SigningIn{}));
    // The view sits in no shown window, so isVisible() would be false whatever the state.
    // isVisibleTo() tells whether the button itself was hidden.
    EXPECT_FALSE(auth->view()->primaryButton()->isVisibleTo(auth->view()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return stored.has_value(); }, 10000));
    EXPECT_EQ(QJsonDocument::fromJson(*stored).object(),
              (QJsonObject{{"accessToken", "acc"}, {"refreshToken", "ref"}, {"userData", QJsonObject{{"id", 7}}}}));
    // value(0) gives an empty request when none arrived, so the checks below fail without reading
    // past the end.
    const FakeRequest redeem = fake.requestsTo(QStringLiteral("/rpc/desktop_app_handoff_redeem")).value(0);
    // The app has no session yet, so the call goes out without a bearer token and rests on the
    // code and its verifier.
    EXPECT_FALSE(redeem.bearer.has_value());
    EXPECT_EQ(redeem.json.toObject().value(QLatin1String("p_code")).toString(), kCode);
    EXPECT_EQ(redeem.json.toObject().value(QLatin1String("p_app_version")).toString(), QStringLiteral("1.4.0"));
    // Checks the verifier's form only, not that it hashes to the challenge sent earlier.
    EXPECT_TRUE(pkce::isToken43(redeem.json.toObject().value(QLatin1String("p_code_verifier")).toString()));
    EXPECT_TRUE(log.contains(QStringLiteral("app"), QStringLiteral("dockapp: signed in")));
    // The page is loaded once, after the session is stored; start() alone did not load it.
    EXPECT_EQ(starts, 1);
    EXPECT_FALSE(auth->isShowingPlaceholder());

    // A second reply with that state: nothing is pending any more.
    log.clear();
    // The redeem used up this state, so even the right code and state now count as unmatched.
    auth->handleReply(reply(QStringLiteral("code=%1&state=%2").arg(kCode, current)));
    EXPECT_TRUE(log.contains(QStringLiteral("app"), QStringLiteral("dockapp: reply dropped (no matching request)")));

    // A reply 660 s after its request.
    clock.advance(3s);
    auth->beginHandoff();
    // Exactly 660 s is already too old. The state is that of the newest request, so age alone can
    // be the reason for the drop.
    clock.advance(660s);
    log.clear();
    auth->handleReply(reply(QStringLiteral("error=denied&state=") + state()));
    EXPECT_TRUE(log.contains(QStringLiteral("app"), QStringLiteral("dockapp: reply dropped (no matching request)")));
}

TEST_F(Runner, ErrorRepliesShowTheirMessages)
{
    // The first three errors have messages of their own. The other three, among them a word the
    // app does not know, share the general one.
    const struct {
        const char* error;
        const char* message;
    } cases[] = {
        {"signed_out_cancelled", "Sign in to Nuvaro Desktop, then try again."},
        {"too_many_apps", "Too many Nuvaro apps are signed in. Remove one in Nuvaro Desktop \u203a File \u203a Nuvaro "
                          "Apps in the Dock, then try again."},
        {"rate_limited", "Too many sign-ins at once. Try again in a minute."},
        {"network", "Nuvaro Desktop could not sign this app in. Try again."},
        {"denied", "Nuvaro Desktop could not sign this app in. Try again."},
        {"something_new", "Nuvaro Desktop could not sign this app in. Try again."},
    };
    test::LogCapture log;
    auth->start();
    for (const auto& c : cases) {
        // Each reply ends its request, so every case needs a new one, and the clock must first
        // pass the 3 s gap.
        clock.advance(3s);
        auth->beginHandoff();
        // An error wins over a code.
        auth->handleReply(reply(QStringLiteral("code=%1&error=%2&state=%3").arg(kCode, QLatin1String(c.error), state())));
        EXPECT_TRUE(failedWith(shown(), QString::fromUtf8(c.message))) << c.error;
        // The log keeps the host's own word, which is how the cases with a shared message can
        // still be told apart.
        EXPECT_TRUE(log.contains(QStringLiteral("app"), QStringLiteral("dockapp: host answered ") + QLatin1String(c.error)));
    }
    // Every reply above also carried a full-length code, and none of them was redeemed.
    EXPECT_TRUE(fake.requestsTo(QStringLiteral("/rpc/desktop_app_handoff_redeem")).isEmpty());
}

TEST_F(Runner, RedeemsThatFailOrComeTooLate)
{
    test::LogCapture log;
    // 200 without the user: refused.
    fake.onRpc(QStringLiteral("desktop_app_handoff_redeem"),
               FakeReply::json(QJsonObject{{"access_token", "acc"}, {"refresh_token", "ref"}}));
    auth->start();
    auth->handleReply(reply(QStringLiteral("code=%1&state=%2").arg(kCode, state())));
    // Waits for the redeem to end and not for `stored`, which stays empty when the answer is
    // refused.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !auth->redeeming(); }, 10000));
    EXPECT_TRUE(failedWith(shown(), QStringLiteral("The sign-in expired. Try again.")));
    // The status is 200, so it was the body, lacking the user, that got refused.
    EXPECT_TRUE(log.contains(QStringLiteral("app"), QStringLiteral("dockapp: redeem refused (HTTP 200)")));
    EXPECT_FALSE(stored);

    // Use Email Instead while a redeem is on its way: its answer changes
    // nothing.
    fake.onRpc(QStringLiteral("desktop_app_handoff_redeem"), [](const FakeRequest&) {
        // Holds the answer back so that the button below is clicked while the redeem is still
        // running.
        std::this_thread::sleep_for(300ms);
        return FakeReply::json(kSession);
    });
    clock.advance(3s);
    auth->beginHandoff();
    auth->handleReply(reply(QStringLiteral("code=%1&state=%2").arg(kCode, state())));
    // Without a running redeem the click below would prove nothing about a late answer.
    ASSERT_TRUE(auth->redeeming());
    auth->view()->emailButton()->click();
    EXPECT_EQ(emailLogins, 1);
    EXPECT_TRUE(auth->emailFallback());
    EXPECT_FALSE(auth->isShowingPlaceholder());
    // Once the redeem is over, the good session it was answered with must have left no trace:
    // nothing stored, no placeholder back and the start page not loaded.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !auth->redeeming(); }, 10000));
    EXPECT_FALSE(stored);
    EXPECT_FALSE(auth->isShowingPlaceholder());
    EXPECT_EQ(starts, 0);
    // While on e-mail sign-in, nothing asks the host; a stored sign-in ends it.
    const qsizetype asked = requests.size();
    auth->sessionLost();
    auth->beginHandoff();
    EXPECT_EQ(requests.size(), asked);
    auth->sessionArrived();
    EXPECT_FALSE(auth->emailFallback());
}

TEST_F(Runner, ASessionLostTwiceWithinHalfAMinuteWaitsForTryAgain)
{
    test::LogCapture log;
    auth->start();
    ASSERT_EQ(requests.size(), 1);
    auth->sessionArrived();
    EXPECT_FALSE(auth->isShowingPlaceholder());
    // No time passes between the request and the session's arrival, so this loss comes 10 s after
    // both.
    clock.advance(10s);
    auth->sessionLost();
    EXPECT_EQ(requests.size(), 1);
    EXPECT_TRUE(failedWith(shown(), QStringLiteral("Nuvaro couldn't keep this app signed in. Try again.")));
    EXPECT_TRUE(log.contains(QStringLiteral("app"), QStringLiteral("dockapp: session lost again, waiting for Try Again")));
    // Now 31 s after the first request but only 21 s after the last loss. The app asks again, so
    // the half minute is not counted from a loss that was held back.
    clock.advance(21s);
    auth->sessionLost();
    EXPECT_EQ(requests.size(), 2);
}

// Tests the placeholder alone, without a RunnerAuth. Its single primary button changes its text
// and its callback with the state, so both counters are checked after a click.
TEST(RunnerAuthView, StatesAndButtons)
{
    RunnerAuthView view(QStringLiteral("A label long enough to wrap across more than one line of the explanation"));
    int retries = 0;
    int downloads = 0;
    view.onRetry = [&] { ++retries; };
    view.onDownload = [&] { ++downloads; };
    view.resize(560, 420);
    // Unlike in the tests above, the view is really shown, so isVisible() can be used on its
    // parts.
    view.show();
    // Waiting is the state a new view begins in; showState() has not been called yet.
    EXPECT_EQ(view.titleLabel()->text(), QStringLiteral("Signing in with Nuvaro Desktop\u2026"));
    EXPECT_TRUE(view.spinner()->isVisible());
    view.primaryButton()->click();
    EXPECT_EQ(retries, 1);
    // Pictures are saved only when this variable names a folder; otherwise the step is skipped.
    if (const QString folder = qEnvironmentVariable("NUVARO_DOCKAPPS_PNG_DIR"); !folder.isEmpty())
        view.grab().save(folder + QStringLiteral("/placeholder-waiting.png"));

    view.showState(RunnerAuthView::SigningIn{});
    EXPECT_FALSE(view.primaryButton()->isVisible());
    // The e-mail way out stays open while a sign-in is running.
    EXPECT_TRUE(view.emailButton()->isVisible());

    view.showState(RunnerAuthView::HostMissing{});
    EXPECT_EQ(view.primaryButton()->text(), QStringLiteral("Download Nuvaro Desktop"));
    EXPECT_FALSE(view.spinner()->isVisible());
    view.primaryButton()->click();
    EXPECT_EQ(downloads, 1);
    // Still 1: with the host missing, the same button downloads and no longer retries.
    EXPECT_EQ(retries, 1);

    view.showState(RunnerAuthView::Failed{QStringLiteral("Check your connection, then try again.")});
    EXPECT_EQ(view.titleLabel()->text(), QStringLiteral("Couldn't sign in"));
    EXPECT_EQ(view.detailLabel()->text(), QStringLiteral("Check your connection, then try again."));
    EXPECT_EQ(view.primaryButton()->text(), QStringLiteral("Try Again"));
    // The text keeps to a 360-pixel column although the view was made 560 wide, so long messages
    // wrap.
    EXPECT_EQ(view.detailLabel()->width(), 360);
    if (const QString folder = qEnvironmentVariable("NUVARO_DOCKAPPS_PNG_DIR"); !folder.isEmpty())
        view.grab().save(folder + QStringLiteral("/placeholder-failed.png"));
}
