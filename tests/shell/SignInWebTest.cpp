// The sign-in road through real web views: page -> relay -> keychain, and
// keychain -> a fresh profile's page.
#include "WebTestSupport.h"

#include "platform/desktop/Keychain.h"
#include "shell/AppDelegate.h"
#include "shell/BrowserWindowController.h"

#include <QJsonObject>
#include <QWebEngineView>
#include <gtest/gtest.h>

using namespace nuvaro;
using namespace nuvaro::test;
using nuvaro::platform::Keychain;

namespace {

// The page records what local storage held before any script of its own ran.
const QString kAppPage = QStringLiteral(
    "<!doctype html><html><head><title>Nuvaro Web</title>"
    "<script>window.seenAtStart = localStorage.getItem('nuvaro_auth_tokens');</script>"
    "</head><body><h1>Nuvaro web app</h1></body></html>");

// Reads the session item under the given service name. A read that fails comes back as nullopt, so
// a test can compare the result directly with the expected text or with no value at all.
std::optional<QString> keychainValue(const QString& service)
{
    const auto read = Keychain::read(service, QStringLiteral("nuvaro_auth_tokens"));
    if (!read.ok())
        return std::nullopt;
    return read.value();
}

} // namespace

TEST(SignInWeb, PageSignInReachesKeychainAndComesBackInAFreshProfile)
{
    // The page is registered first, and one FakeWebApp serves both launches below. It supplies the
    // keychain service name, which is how the second launch can find what the first one stored.
    FakeWebApp web;
    web.page(QStringLiteral("/"), kAppPage);
    // This text is pasted between single quotes in a script below, so it must hold no single
    // quote, backslash or line break. The double quotes of the JSON need no escaping there.
    const QString value = QStringLiteral(R"({"accessToken":"tok-1","refreshToken":"r-1","userData":{"id":"u1"}})");

    {
        auto delegate = web.makeDelegate(QStringLiteral("first"));
        delegate->applicationWillFinishLaunching();
        QList<std::optional<QString>> changes;
        // Set after the launch step, so the list holds only what is reported from here on.
        delegate->sessionPersistence()->setOnSessionChange(
            [&](const std::optional<QString>& v) { changes.append(v); });
        auto* window = delegate->showMainWindow(web.appUrl());
        QWebEnginePage* page = window->webView()->page();
        ASSERT_TRUE(waitForDocument(page, web.appUrl()));
        // getItem gives null for a key that is not there, so this shows that the first profile
        // began signed out.
        EXPECT_TRUE(runScript(page, QStringLiteral("window.seenAtStart")).isNull());

        runScript(page, QStringLiteral("localStorage.setItem('nuvaro_auth_tokens', %1)")
                            .arg(QStringLiteral("'") + value + QStringLiteral("'")));
        // Told once the keychain holds it.
        ASSERT_TRUE(waitFor([&] { return !changes.isEmpty(); }));
        EXPECT_EQ(keychainValue(web.keychainService()), value);
        // Comparing the whole list also checks the count: one setItem must give one report, not a
        // second one for the same value.
        EXPECT_EQ(changes, QList<std::optional<QString>>{value});
        EXPECT_EQ(delegate->sessionPersistence()->currentValue(), value);
    }

    // A new start with empty web storage: the keychain copy is in local
    // storage before the page's own scripts run.
    auto delegate = web.makeDelegate(QStringLiteral("second"));
    // The stored sign-in is already loaded when this call returns, before there is a window or a
    // page. The next line depends on that.
    delegate->applicationWillFinishLaunching();
    EXPECT_EQ(delegate->sessionPersistence()->currentValue(), value);
    QList<std::optional<QString>> changes;
    // The list starts empty after the restore. If putting the value into the page were reported as
    // a change, the wait after the sign-out would end too early and the list compared below would
    // have an extra entry.
    delegate->sessionPersistence()->setOnSessionChange([&](const std::optional<QString>& v) { changes.append(v); });
    QWebEnginePage* page = delegate->showMainWindow(web.appUrl())->webView()->page();
    ASSERT_TRUE(waitForDocument(page, web.appUrl()));
    // seenAtStart is set once, by the script in the page's head, so a value that reached local
    // storage later would not show up here.
    EXPECT_EQ(runScript(page, QStringLiteral("window.seenAtStart")).toString(), value);

    // Signing out in the web app removes the keychain item.
    runScript(page, QStringLiteral("localStorage.removeItem('nuvaro_auth_tokens')"));
    ASSERT_TRUE(waitFor([&] { return !changes.isEmpty(); }));
    EXPECT_FALSE(keychainValue(web.keychainService()));
    // A sign-out is reported as nullopt, not as an empty string.
    EXPECT_EQ(changes, QList<std::optional<QString>>{std::nullopt});
    EXPECT_FALSE(delegate->sessionPersistence()->currentValue());
}

namespace {

// What the echo handler was told about one message, copied out so that it can be checked after the
// callback has returned.
struct Seen {
    QString name;
    QUrl origin;
    bool mainFrame = false;
};

// A frame that posts a sign-in to nuvaroAuth, then asks the two test
// handlers and reports their answers to the top page.
QString postingFrame(const QString& label)
{
    // A single arg() call replaces each %1, so the label marks both the token and the reports, as
    // in "same-frame echo ok ...". The target '*' lets a frame report to a top page of another
    // origin. When the page is itself the top document, the reports go to its own window, where
    // nothing listens.
    return QStringLiteral(
               "<!doctype html><script>"
               "var h = window.webkit.messageHandlers;"
               "h.nuvaroAuth.postMessage({op: 'set', value: JSON.stringify({accessToken: 'from-%1'})});"
               "function report(kind, promise) {"
               "  promise.then(function (r) { top.postMessage({report: '%1 ' + kind + ' ok ' + JSON.stringify(r)}, '*'); },"
               "               function (e) { top.postMessage({report: '%1 ' + kind + ' error ' + e.message}, '*'); });"
               "}"
               "report('echo', h.echoTest.postMessage({n: 1}));"
               "report('strict', h.strictTest.postMessage(null));"
               "</script>")
        .arg(label);
}

} // namespace

// The same posting script runs in four places: a frame on the web app's host, a frame on another
// host, the main frame of another host, and the web app's main frame. Only the label differs, so
// different outcomes come from where the script runs.
TEST(SignInWeb, MessagesAreTaggedWithFrameAndOriginAndSignInComesOnlyFromTheWebAppMainFrame)
{
    FakeWebApp web;
    web.page(QStringLiteral("/frame-same"), postingFrame(QStringLiteral("same-frame")));
    web.page(QStringLiteral("/frame-other"), postingFrame(QStringLiteral("other-frame")));
    web.page(QStringLiteral("/share-main"), postingFrame(QStringLiteral("share-main")));
    web.page(QStringLiteral("/app-main"), postingFrame(QStringLiteral("app-main")));
    // The listener is set up before the iframes are parsed, so no report can arrive too soon. The
    // first frame's relative address resolves to the web app's host, the second is a full address
    // on docs.nuvaro.test.
    web.page(QStringLiteral("/frames"),
             QStringLiteral("<!doctype html><script>window.reports = [];"
                            "addEventListener('message', function (e) { if (e.data && e.data.report) reports.push(e.data.report); });"
                            "</script><iframe src='/frame-same'></iframe><iframe src='%1'></iframe>")
                 .arg(web.url(QStringLiteral("docs.nuvaro.test"), QStringLiteral("/frame-other")).toString()));

    auto delegate = web.makeDelegate();
    delegate->applicationWillFinishLaunching();
    shell::ContentController* controller = delegate->sessionPersistence()->contentController();
    QList<Seen> seen;
    // The filter accepts every message, so this handler sees the frames that the strict one turns
    // away. An empty second argument to reply means success, and the page's promise resolves with
    // the first. Both handlers are added before the window is shown, because the frames post as
    // soon as they load.
    controller->addScriptMessageHandlerWithReply(
        QStringLiteral("echoTest"), [](const shell::ScriptMessage&) { return true; },
        [&](const shell::ScriptMessage& message, shell::ScriptReply reply) {
            seen.append({message.name, message.origin, message.isMainFrame});
            reply(QJsonObject{{QStringLiteral("echo"), message.body}}, QString());
        });
    // Here the filter admits only the web app's main frame. For other senders the promise is
    // rejected with "refused" and the handler's "main" is not sent.
    controller->addScriptMessageHandlerWithReply(
        QStringLiteral("strictTest"), shell::ContentController::mainFrameOf(web.appUrl()),
        [](const shell::ScriptMessage&, shell::ScriptReply reply) { reply(QStringLiteral("main"), QString()); });
    QList<std::optional<QString>> changes;
    delegate->sessionPersistence()->setOnSessionChange([&](const std::optional<QString>& v) { changes.append(v); });

    QWebEnginePage* page = delegate->showMainWindow(web.appUrl(QStringLiteral("/frames")))->webView()->page();
    ASSERT_TRUE(waitForDocument(page, web.appUrl()));
    // Two frames with two reports each, echo and strict, make four.
    ASSERT_TRUE(waitFor([&] { return runScript(page, QStringLiteral("reports.length")).toInt() == 4; }));
    QStringList reports = runScript(page, QStringLiteral("reports")).toStringList();
    // The frames may finish in either order, so the reports are sorted before they are compared.
    reports.sort();
    EXPECT_EQ(reports, (QStringList{QStringLiteral("other-frame echo ok {\"echo\":{\"n\":1}}"),
                                    QStringLiteral("other-frame strict error refused"),
                                    QStringLiteral("same-frame echo ok {\"echo\":{\"n\":1}}"),
                                    QStringLiteral("same-frame strict error refused")}));
    // Only the echo handler appends to seen, so two frames give two entries. The check must be
    // fatal because seen[0] and seen[1] are read below.
    ASSERT_EQ(seen.size(), 2);
    for (const Seen& s : seen) {
        EXPECT_FALSE(s.mainFrame);
        EXPECT_EQ(s.origin.port(), web.port());
    }
    QStringList hosts{seen[0].origin.host(), seen[1].origin.host()};
    hosts.sort();
    EXPECT_EQ(hosts, (QStringList{QStringLiteral("app.nuvaro.test"), QStringLiteral("docs.nuvaro.test")}));

    // The main frame of another host: tagged as a main frame, still refused.
    seen.clear();
    ASSERT_TRUE(loadAndWait(page, web.url(QStringLiteral("share.nuvaro.test"), QStringLiteral("/share-main"))));
    // The wait is for the echo message from the new page alone, since seen was cleared before the
    // load.
    ASSERT_TRUE(waitFor([&] { return seen.size() == 1; }));
    EXPECT_TRUE(seen[0].mainFrame);
    EXPECT_EQ(seen[0].origin.host(), QStringLiteral("share.nuvaro.test"));

    // Only the web app's main frame signs in.
    ASSERT_TRUE(loadAndWait(page, web.appUrl(QStringLiteral("/app-main"))));
    // JSON.stringify writes no spaces, so the expected text has none either.
    const QString fromMain = QStringLiteral(R"({"accessToken":"from-app-main"})");
    ASSERT_TRUE(waitFor([&] { return !changes.isEmpty(); }));
    // The list has collected since before the first page loaded. A sign-in accepted from either
    // frame or from the share page would stand here as an extra entry, such as one with
    // "from-same-frame".
    EXPECT_EQ(changes, QList<std::optional<QString>>{fromMain});
    EXPECT_EQ(keychainValue(web.keychainService()), fromMain);
}

TEST(SignInWeb, AValueHoldingTheScriptsPlaceholdersIsRestoredWhole)
{
    FakeWebApp web;
    web.page(QStringLiteral("/"), kAppPage);
    const QString value =
        QStringLiteral(R"({"accessToken":"a/*HANDLER*/''b/*KEY*/''c/*ORIGIN*/''d/*SEED*/null","x":"/*HOST*/''"})");
    auto delegate = web.makeDelegate();
    delegate->applicationWillFinishLaunching();
    // The value has to be stored before the window is shown, because the page reads local storage
    // in its first script.
    ASSERT_TRUE(seedSignIn(*delegate, value));
    QWebEnginePage* page = delegate->showMainWindow(web.appUrl())->webView()->page();
    ASSERT_TRUE(waitForDocument(page, web.appUrl()));
    // The comparison covers the full text, so one replaced marker or lost quote fails it.
    EXPECT_EQ(runScript(page, QStringLiteral("window.seenAtStart")).toString(), value);
}
