// The pure navigation rules: which URLs stay in the application, the
// navigation and pop-up decisions, and pop-up sizes.
#include "QtPrinters.h"
#include "WebTestSupport.h"

#include "shell/NavigationRules.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

using namespace nuvaro;
using namespace nuvaro::shell;

namespace {

// Points the rules at fixed hosts through environment variables, which hold for the whole process
// and so outlive the test that sets them. Tests that depend on these hosts call this first, since
// an earlier test may have left other values behind. The in-app and call hosts are then derived:
// app.nuvaro.test gives the service domain nuvaro.test.
void useTestHosts()
{
    qputenv("NUVARO_WEB_APP_URL", "https://app.nuvaro.test/");
    qputenv("NUVARO_IDENTITY_HOST", "accounts.idp.test");
    // Must be unset, not just left alone: with a call URL present, callHost() returns that URL's
    // host instead of the one derived from the service domain.
    qunsetenv("NUVARO_CALL_URL");
}

} // namespace

TEST(NavigationRules, InAppHosts)
{
    useTestHosts();
    // The identity host adds two entries, itself and its parent domain idp.test, which is why
    // login.idp.test counts as in-app below. The list comparison also fixes the order.
    EXPECT_EQ(hosts::inAppHosts(),
              (QStringList{QStringLiteral("nuvaro.test"), QStringLiteral("accounts.idp.test"), QStringLiteral("idp.test")}));
    // With no call URL configured, the call host is "meet" under the service domain.
    EXPECT_EQ(hosts::callHost(), QStringLiteral("meet.nuvaro.test"));

    // A host matches when it equals an entry or is a subdomain of one, so evilnuvaro.test fails
    // although it ends in the same letters. http passes as well as https. A blob URL is judged by
    // the origin inside it, and blob:null has none that matches.
    const struct {
        const char* url;
        bool inApp;
    } cases[] = {
        {"https://app.nuvaro.test/inbox", true},
        {"https://drive.nuvaro.test/f/1", true},
        {"https://nuvaro.test/", true},
        {"http://APP.Nuvaro.Test/", true},
        {"https://evilnuvaro.test/", false},
        {"https://nuvaro.test.evil.example/", false},
        {"https://accounts.idp.test/o/auth", true},
        {"https://login.idp.test/", true},
        {"https://idp.test.example/", false},
        {"https://example.org/", false},
        {"about:blank", true},
        {"blob:https://app.nuvaro.test/0c7e", true},
        {"blob:https://www.outside.test/0c7e", false},
        {"blob:null/0c7e", false},
        {"data:text/html,hi", true},
        {"mailto:someone@example.org", false},
        {"file:///etc/hostname", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isInAppHost(QUrl(QString::fromLatin1(c.url))), c.inApp) << c.url;
    // A missing URL is outside, unlike about:blank, which is inside.
    EXPECT_FALSE(isInAppHost(std::nullopt));

    // The call host can be configured.
    qputenv("NUVARO_CALL_URL", "https://calls.example.org/room");
    // The value changes within one process, so the host has to be read from the environment on
    // each call; caching it would break this line. The path /room is dropped.
    EXPECT_EQ(hosts::callHost(), QStringLiteral("calls.example.org"));
    // The configured call host gains media trust although it lies outside the service domain, and
    // the port 8443 does not matter.
    EXPECT_TRUE(isTrustedMediaOrigin(QUrl(QStringLiteral("https://calls.example.org:8443"))));
    // Cleared here because the variable would otherwise stay set for later tests in the same
    // process.
    qunsetenv("NUVARO_CALL_URL");
}

TEST(NavigationRules, ServiceDomainOfShortAndAddressHosts)
{
    for (const auto& [webApp, domain] : {std::pair{"https://app.nuvaro.app/", "nuvaro.app"},
                                         std::pair{"https://nuvaro.app/", "nuvaro.app"},
                                         std::pair{"https://127.0.0.1:8443/", "127.0.0.1"},
                                         std::pair{"https://localhost/", "localhost"}}) {
        // The last round leaves localhost configured, so a later test that needs the usual hosts
        // has to set them again.
        qputenv("NUVARO_WEB_APP_URL", webApp);
        EXPECT_EQ(hosts::serviceDomain(), QString::fromLatin1(domain)) << webApp;
    }
}

// Media trust is narrower than being in-app. It takes https and the exact web app or call host, so
// drive.nuvaro.test is refused here though it may load in the window. Ports are not compared.
TEST(NavigationRules, TrustedMediaOrigins)
{
    useTestHosts();
    const struct {
        const char* origin;
        bool trusted;
    } cases[] = {
        {"https://app.nuvaro.test", true},
        {"https://app.nuvaro.test:8443", true},
        {"https://meet.nuvaro.test", true},
        {"https://APP.nuvaro.test", true},
        {"http://app.nuvaro.test", false},
        {"https://drive.nuvaro.test", false},
        {"https://example.org", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isTrustedMediaOrigin(QUrl(QString::fromLatin1(c.origin))), c.trusted) << c.origin;
}

TEST(NavigationRules, NavigationPolicy)
{
    useTestHosts();
    // NoRunner leaves the intercept empty, which the decision must accept. RunnerTakes returns
    // true, meaning the runner has consumed the navigation, so the window must not load it as
    // well.
    enum Intercept { NoRunner, RunnerPasses, RunnerTakes };
    // Link sets isLinkActivation, App sets byApplication, and Script sets neither flag.
    enum Kind { Script, Link, App };
    const char* app = "https://app.nuvaro.test/inbox";
    const struct {
        const char* url;
        bool mainFrame;
        Kind kind;
        Intercept runner;
        // No row has both allow and handOut true. Both false means that the runner took the
        // request or that it is dropped.
        bool allow;
        bool handOut;
        // Checked apart from the verdict, so that a right answer reached after wrongly asking the
        // runner still fails.
        bool runnerAsked;
        // The page the request comes from. The same link to example.org is handed out from the
        // inbox but dropped from about:blank.
        const char* document;
    } cases[] = {
        // Hand-off schemes leave from any frame, before the runner is asked.
        {"mailto:a@b.test", true, Link, RunnerTakes, false, true, false, app},
        {"TEL:+4912345", false, Script, NoRunner, false, true, false, app},
        {"maps:?q=Berlin", true, Script, NoRunner, false, true, false, app},
        // Sub-frames load anything else.
        {"https://example.org/embed", false, Link, RunnerTakes, true, false, false, app},
        {"zoommtg://x", false, Script, NoRunner, true, false, false, app},
        // The runner decides next.
        {"https://app.nuvaro.test/login", true, Link, RunnerTakes, false, false, true, app},
        {"https://app.nuvaro.test/inbox", true, Link, RunnerPasses, true, false, true, app},
        // An outside page never loads in the window, however a page asks
        // for it; only the application loads one.
        {"https://example.org/", true, Script, NoRunner, false, true, false, app},
        {"https://example.org/", true, Link, NoRunner, false, true, false, app},
        {"https://example.org/", true, App, NoRunner, true, false, false, app},
        {"https://docs.nuvaro.test/d", true, Link, NoRunner, true, false, false, app},
        {"https://docs.nuvaro.test/d", true, Script, NoRunner, true, false, false, app},
        {"file:///etc/hostname", true, Link, NoRunner, false, true, false, app},
        {"", true, Link, RunnerTakes, true, false, false, app},
        // Only the application's own documents hand out: not a blank or
        // data document an outside frame may have made, nor an outside page.
        {"https://example.org/", true, Link, NoRunner, false, false, false, "about:blank"},
        {"https://example.org/", true, Script, NoRunner, false, false, false, ""},
        {"mailto:a@b.test", true, Link, NoRunner, false, false, false, "about:blank"},
        {"mailto:a@b.test", false, Link, NoRunner, false, false, false, "data:text/html,x"},
        {"https://example.org/", true, Link, NoRunner, false, false, false, "https://www.outside.test/"},
        {"https://example.org/", true, Link, NoRunner, false, false, false, "blob:https://www.outside.test/1"},
        {"https://example.org/", true, Link, NoRunner, false, true, false, "blob:https://app.nuvaro.test/1"},
    };
    for (const auto& c : cases) {
        bool asked = false;
        RunnerIntercept intercept;
        if (c.runner != NoRunner)
            intercept = [&](const QUrl&, bool linkActivated) {
                asked = true;
                // The runner is told whether a link was activated, and this must match the row's
                // kind.
                EXPECT_EQ(linkActivated, c.kind == Link);
                return c.runner == RunnerTakes;
            };
        // QUrl lower-cases the scheme while parsing, so "TEL:+4912345" reaches the rules as tel.
        const NavigationVerdict verdict = decideNavigation({.url = QUrl(QString::fromLatin1(c.url)),
                                                            .isMainFrame = c.mainFrame,
                                                            .isLinkActivation = c.kind == Link,
                                                            .byApplication = c.kind == App,
                                                            .documentUrl = QUrl(QString::fromLatin1(c.document))},
                                                           intercept);
        EXPECT_EQ(verdict.allow, c.allow) << c.url << " from " << c.document;
        EXPECT_EQ(verdict.handOut, c.handOut) << c.url << " from " << c.document;
        EXPECT_EQ(asked, c.runnerAsked) << c.url;
    }
}

// A pop-up request ends in an outcome inside the application, a hand-off to the desktop, or
// neither. For in-app pages, an unsized request loads in the opener, while a sized one opens a
// window, as do blank, empty and in-app blob URLs. The gesture and the requester decide whether
// the request gets that far.
TEST(NavigationRules, PopupDecision)
{
    useTestHosts();
    // The opener has a path while the requesters are bare origins, so the two must be compared by
    // scheme, host and port. That is why the http and :8443 rows do not count as the opener's own.
    const char* opener = "https://app.nuvaro.test/inbox";
    // The requester: the opener's own origin, another one, or not known yet
    // (null).
    const char* own = "https://app.nuvaro.test";
    const char* outside = "https://www.outside.test";
    const struct {
        const char* url;
        bool sized;
        bool gesture;
        // nullptr becomes nullopt, meaning not known yet. The text "null" is a known requester
        // that simply does not match the opener, so it gets None rather than AskRequester.
        const char* requester;
        bool runnerTakes;
        // Passed as the last argument of decidePopup(). When false, even a clicked, sized in-app
        // page gives None.
        bool alive;
        // Rows with handOut true have the outcome None: a request that leaves for the desktop does
        // nothing in the application.
        PopupOutcome outcome;
        bool handOut;
    } cases[] = {
        {"https://example.org/x", false, true, own, false, true, PopupOutcome::None, true},
        {"https://example.org/x", true, true, own, false, true, PopupOutcome::None, true},
        {"mailto:a@b.test", false, true, own, false, true, PopupOutcome::None, true},
        // Without a click nothing leaves for the desktop.
        {"https://example.org/x", false, false, own, false, true, PopupOutcome::None, false},
        {"mailto:a@b.test", true, false, own, false, true, PopupOutcome::None, false},
        {"https://app.nuvaro.test/doc", false, true, outside, false, true, PopupOutcome::LoadInOpener, false},
        {"https://docs.nuvaro.test/doc", false, true, own, false, true, PopupOutcome::LoadInOpener, false},
        // Without a click only the opener's own origin replaces its page.
        {"https://app.nuvaro.test/doc", false, false, own, false, true, PopupOutcome::LoadInOpener, false},
        {"https://docs.nuvaro.test/doc", false, false, own, false, true, PopupOutcome::None, false},
        {"http://app.nuvaro.test/doc", false, false, own, false, true, PopupOutcome::None, false},
        {"https://app.nuvaro.test:8443/doc", false, false, own, false, true, PopupOutcome::None, false},
        {"https://app.nuvaro.test/doc", false, true, own, true, true, PopupOutcome::None, false},
        {"https://app.nuvaro.test/doc", true, false, own, false, true, PopupOutcome::OpenWindow, false},
        {"https://app.nuvaro.test/doc", true, true, own, false, false, PopupOutcome::None, false},
        {"about:blank", false, false, own, false, true, PopupOutcome::OpenWindow, false},
        {"blob:https://app.nuvaro.test/1", false, false, own, false, true, PopupOutcome::OpenWindow, false},
        // An outside frame's blob is outside: no window, and no hand-off of
        // a scheme the desktop does not take.
        {"blob:https://www.outside.test/1", false, true, outside, false, true, PopupOutcome::None, true},
        {"", false, false, own, false, true, PopupOutcome::OpenWindow, false},
        {"", false, false, own, false, false, PopupOutcome::None, false},
        // A frame of another origin, even one of the service, opens nothing
        // and moves nothing without a click, and the runner is not asked.
        {"https://app.nuvaro.test/doc", false, false, outside, true, true, PopupOutcome::None, false},
        {"https://app.nuvaro.test/doc", false, false, "https://docs.nuvaro.test", false, true, PopupOutcome::None, false},
        {"https://app.nuvaro.test/doc", true, false, outside, false, true, PopupOutcome::None, false},
        {"about:blank", true, false, outside, false, true, PopupOutcome::None, false},
        {"", false, false, "null", false, true, PopupOutcome::None, false},
        // Not known yet: without a click every request waits for the
        // requester, and the runner is not asked until then.
        {"https://app.nuvaro.test/doc", false, false, nullptr, true, true, PopupOutcome::AskRequester, false},
        {"https://app.nuvaro.test/doc", true, false, nullptr, false, true, PopupOutcome::AskRequester, false},
        {"about:blank", true, false, nullptr, false, true, PopupOutcome::AskRequester, false},
        {"", false, false, nullptr, false, true, PopupOutcome::AskRequester, false},
        {"blob:https://app.nuvaro.test/1", true, false, nullptr, false, true, PopupOutcome::AskRequester, false},
        {"about:blank", true, true, nullptr, false, true, PopupOutcome::OpenWindow, false},
    };
    for (const auto& c : cases) {
        bool asked = false;
        RunnerIntercept intercept = [&](const QUrl&, bool linkActivated) {
            // A pop-up is presented to the runner as a link activation, whatever the gesture flag
            // says.
            EXPECT_TRUE(linkActivated);
            asked = true;
            return c.runnerTakes;
        };
        const PopupVerdict verdict =
            decidePopup({.url = QUrl(QString::fromLatin1(c.url)),
                         .sized = c.sized,
                         .userInitiated = c.gesture,
                         .openerUrl = QUrl(QString::fromLatin1(opener)),
                         .requester = c.requester ? std::optional(QUrl(QString::fromLatin1(c.requester))) : std::nullopt},
                        intercept, c.alive);
        // URLs repeat across rows, so the label adds the other inputs. The "?" also avoids
        // appending a null pointer to a string.
        const std::string what = std::string(c.url) + " sized " + (c.sized ? "1" : "0") + " gesture "
                                 + (c.gesture ? "1" : "0") + " from " + (c.requester ? c.requester : "?");
        EXPECT_EQ(verdict.outcome, c.outcome) << what;
        EXPECT_EQ(verdict.handOut, c.handOut) << what;
        // This compares pointers, not text, so a new row must use the outside variable itself to
        // be covered by the check.
        if (c.outcome == PopupOutcome::AskRequester || (!c.gesture && c.requester == outside)) {
            EXPECT_FALSE(asked) << what;
        }
    }
    // An opener that is not the application's own document hands nothing
    // out, even on a gesture.
    for (const char* other : {"about:blank", "", "data:text/html,x", "https://www.outside.test/"}) {
        // With a gesture the unknown requester is not waited for, so the outcome is None, not
        // AskRequester. The empty braces also show that no runner is needed.
        const PopupVerdict verdict = decidePopup({.url = QUrl(QStringLiteral("https://example.org/x")),
                                                  .userInitiated = true,
                                                  .openerUrl = QUrl(QString::fromLatin1(other)),
                                                  .requester = std::nullopt},
                                                 {}, true);
        EXPECT_EQ(verdict.outcome, PopupOutcome::None) << other;
        EXPECT_FALSE(verdict.handOut) << other;
        // Nor does it open anything without a gesture (a chain of blank
        // pop-ups each opening the next ends at the first).
        const PopupVerdict blank = decidePopup(
            {.url = QUrl(), .sized = true, .openerUrl = QUrl(QString::fromLatin1(other)), .requester = std::nullopt}, {},
            true);
        // The requester is unknown here too, yet the outcome is not AskRequester as it is for the
        // inbox opener: the opener alone rules the request out.
        EXPECT_EQ(blank.outcome, PopupOutcome::None) << other;
    }
}

// A missing dimension is filled in, the size is raised to at least 420x480, then cut to the
// screen. With only a width of 100, it becomes 420 and the height falls back to 640. The order
// matters in the last row: 100x100 is raised to 420x480 and then cut to 300x300, so the screen
// wins over the minimum.
TEST(NavigationRules, PopupSizes)
{
    const QSize screen(1920, 1080);
    const struct {
        bool popup;
        // With both missing, or when the window is not a pop-up, the size is 1280x820. With just
        // one given, the other defaults to 520 wide or 640 high.
        std::optional<int> width, height;
        // Without a known screen, 1280x820 serves as the upper limit.
        std::optional<QSize> screen;
        QSize expected;
    } cases[] = {
        {false, 600, 400, screen, {1280, 820}},
        {true, std::nullopt, std::nullopt, screen, {1280, 820}},
        {true, 100, std::nullopt, screen, {420, 640}},
        {true, std::nullopt, 300, screen, {520, 480}},
        {true, 700, 900, screen, {700, 900}},
        {true, 5000, 5000, screen, {1920, 1080}},
        {true, 5000, 5000, std::nullopt, {1280, 820}},
        {true, 100, 100, QSize(300, 300), {300, 300}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(popupContentSize(c.popup, c.width, c.height, c.screen), c.expected)
            << c.width.value_or(-1) << "x" << c.height.value_or(-1);
}

TEST(NavigationRules, OpenExternallyHandsOutOnlyWebAndHandOffSchemes)
{
    // The list includes file and javascript so that an open which got past the rule would be
    // recorded and fail the comparison below.
    test::DesktopOpens opened({QStringLiteral("https"), QStringLiteral("mailto"), QStringLiteral("sms"),
                               QStringLiteral("file"), QStringLiteral("javascript")});
    // Has to exist before the first call, or the messages about dropped URLs would be missed.
    test::LogCapture log;
    openExternally(QUrl(QStringLiteral("https://example.org/a")));
    openExternally(QUrl(QStringLiteral("MAILTO:a@b.test")));
    openExternally(QUrl(QStringLiteral("sms:+4912345")));
    openExternally(QUrl(QStringLiteral("file:///etc/hostname")));
    openExternally(QUrl(QStringLiteral("javascript:alert(1)")));
    // Comparing the whole list also proves that nothing else was opened. The MAILTO link appears
    // in lower case because QUrl normalises the scheme.
    EXPECT_EQ(opened.urls, (QList<QUrl>{QUrl(QStringLiteral("https://example.org/a")),
                                        QUrl(QStringLiteral("mailto:a@b.test")), QUrl(QStringLiteral("sms:+4912345"))}));
    // A dropped URL is logged by its scheme alone, without its path or content, and the three
    // opened URLs add no message here.
    EXPECT_EQ(log.messages(QStringLiteral("app")),
              (QStringList{QStringLiteral("dropped external open, scheme 'file'"),
                           QStringLiteral("dropped external open, scheme 'javascript'")}));
}
