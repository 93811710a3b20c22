// The web bridge and the secrets in page scripts, tried as a hostile page or
// frame would: outside sites, another port on the web app's host, forged
// message events, pop-ups without a click.
#include "WebTestSupport.h"

#include "shell/AppDelegate.h"
#include "shell/BrowserWindowController.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QWebEngineProfile>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

using namespace nuvaro;
using namespace nuvaro::test;

namespace {

const QString kSession = QStringLiteral(R"({"accessToken":"acc-7f3","refreshToken":"ref-9c1"})");

// A page that, as soon as it runs, dispatches a message event it built
// itself, claiming to come from the web app's main frame, and asking to
// replace the stored sign-in.
QString forgingPage(const QUrl& appOrigin)
{
    return QStringLiteral(
               "<!doctype html><script>"
               "var forged = {__nuvaroMessage: {name: 'nuvaroAuth', body: {op: 'set', value: "
               "JSON.stringify({accessToken: 'forged'})}}};"
               "function forge() { window.dispatchEvent(new MessageEvent('message', "
               "{data: forged, origin: %1, source: window})); }"
               "forge(); setTimeout(forge, 300); setTimeout(forge, 900);"
               "</script>")
        .arg(QStringLiteral("'") + appOrigin.toString(QUrl::RemovePath) + QStringLiteral("'"));
}

struct App {
    std::unique_ptr<shell::AppDelegate> delegate;
    QList<std::optional<QString>> changes;
    QWebEnginePage* page = nullptr;
};

// The application signed in as kSession, its main window on `url`.
std::unique_ptr<App> launch(FakeWebApp& web, const QUrl& url)
{
    auto app = std::make_unique<App>();
    app->delegate = web.makeDelegate();
    app->delegate->applicationWillFinishLaunching();
    EXPECT_TRUE(test::seedSignIn(*app->delegate, kSession));
    App* raw = app.get();
    app->delegate->sessionPersistence()->setOnSessionChange(
        [raw](const std::optional<QString>& v) { raw->changes.append(v); });
    app->page = app->delegate->showMainWindow(url)->webView()->page();
    return app;
}

// Every script source the engine holds for `page` (its profile's and its own).
QStringList scriptSources(QWebEnginePage* page)
{
    QStringList sources;
    for (const QWebEngineScript& script : page->profile()->scripts()->toList())
        sources.append(script.sourceCode());
    for (const QWebEngineScript& script : page->scripts().toList())
        sources.append(script.sourceCode());
    return sources;
}

bool anyContains(const QStringList& sources, const QString& needle)
{
    return std::any_of(sources.begin(), sources.end(), [&](const QString& s) { return s.contains(needle); });
}

// `text` as a JavaScript string literal that may stand inside a <script>.
QString jsString(const QString& text)
{
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2)).replace(QStringLiteral("</"), QStringLiteral("<\\/"));
}

QVariant stored(QWebEnginePage* page, const char* key)
{
    return runScript(page, QStringLiteral("localStorage.getItem('%1')").arg(QLatin1String(key)), 1);
}

// The app's page holding the outside frame /flood; once the frame says
// "flooded", the page sends one message of its own.
QString floodHostPage(FakeWebApp& web)
{
    return QStringLiteral("<!doctype html><title>host</title><script>"
                          "addEventListener('message', function (e) { if (e.data === 'flooded') "
                          "window.webkit.messageHandlers.floodTest.postMessage('top'); });"
                          "</script><iframe src='%1'></iframe>")
        .arg(web.url(QStringLiteral("www.outside.test"), QStringLiteral("/flood")).toString());
}

} // namespace

TEST(WebBridgeAttack, SecretsReachOnlyTheirOwnOriginsDocuments)
{
    FakeWebApp web;
    const QString page = QStringLiteral("<!doctype html><title>p</title>");
    web.page(QStringLiteral("/"), page);
    web.otherPortPage(QStringLiteral("/"), page);
    auto app = launch(web, web.url(QStringLiteral("www.outside.test")));
    ASSERT_TRUE(waitForDocument(app->page, web.url(QStringLiteral("www.outside.test"))));

    // An outside site in the main window: nothing the engine holds for it
    // carries the sign-in or the access token.
    const QStringList sources = scriptSources(app->page);
    EXPECT_FALSE(anyContains(sources, QStringLiteral("ref-9c1")));
    EXPECT_FALSE(anyContains(sources, QStringLiteral("acc-7f3")));

    // Each secret lands where it belongs, and only there.
    const struct {
        QUrl url;
        bool signIn;
        bool shareToken;
    } cases[] = {
        {web.appUrl(), true, false},
        {web.url(QStringLiteral("share.nuvaro.test")), false, true},
        {web.url(QStringLiteral("docs.nuvaro.test")), false, false},
        {web.otherPortUrl(QStringLiteral("app.nuvaro.test")), false, false},
        {web.otherPortUrl(QStringLiteral("share.nuvaro.test")), false, false},
        {web.url(QStringLiteral("www.outside.test")), false, false},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(loadAndWait(app->page, c.url)) << c.url.toString().toStdString();
        EXPECT_EQ(stored(app->page, "nuvaro_auth_tokens").toString(), c.signIn ? kSession : QString())
            << c.url.toString().toStdString();
        EXPECT_EQ(stored(app->page, "nuvaro_share_jwt").toString(), c.shareToken ? QStringLiteral("acc-7f3") : QString())
            << c.url.toString().toStdString();
        EXPECT_EQ(anyContains(scriptSources(app->page), QStringLiteral("ref-9c1")), c.signIn)
            << c.url.toString().toStdString();
    }

    // Signed out, the share page loses its token.
    ASSERT_TRUE(loadAndWait(app->page, web.appUrl()));
    runScript(app->page, QStringLiteral("localStorage.removeItem('nuvaro_auth_tokens')"));
    ASSERT_TRUE(waitFor([&] { return !app->delegate->sessionPersistence()->currentValue(); }));
    ASSERT_TRUE(loadAndWait(app->page, web.url(QStringLiteral("share.nuvaro.test"))));
    EXPECT_TRUE(stored(app->page, "nuvaro_share_jwt").isNull());
}

TEST(WebBridgeAttack, ForgedMessageEventsAreNotRelayed)
{
    FakeWebApp web;
    web.page(QStringLiteral("/forge"), forgingPage(web.appUrl()));
    auto app = launch(web, web.url(QStringLiteral("www.outside.test"), QStringLiteral("/forge")));
    ASSERT_TRUE(waitForDocument(app->page, web.url(QStringLiteral("www.outside.test"))));
    // A share page has the bridge; its forged event is still not the web app.
    ASSERT_TRUE(loadAndWait(app->page, web.url(QStringLiteral("share.nuvaro.test"), QStringLiteral("/forge"))));
    QTest::qWait(1500);
    EXPECT_TRUE(app->changes.isEmpty());
    EXPECT_EQ(app->delegate->sessionPersistence()->currentValue(), kSession);
}

TEST(WebBridgeAttack, AnotherPortOnTheWebAppsHostIsAnotherSite)
{
    FakeWebApp web;
    web.page(QStringLiteral("/"), QStringLiteral("<!doctype html><title>app</title>"));
    web.otherPortPage(QStringLiteral("/"),
                      QStringLiteral("<!doctype html><script>"
                                     "localStorage.setItem('nuvaro_auth_tokens', JSON.stringify({accessToken: 'planted'}));"
                                     "window.webkit.messageHandlers.nuvaroAuth.postMessage({op: 'set', value: "
                                     "JSON.stringify({accessToken: 'planted'})});"
                                     "</script>"));
    auto app = launch(web, web.otherPortUrl(QStringLiteral("app.nuvaro.test")));
    ASSERT_TRUE(waitForDocument(app->page, web.otherPortUrl(QStringLiteral("app.nuvaro.test"))));
    QTest::qWait(1000);
    EXPECT_TRUE(app->changes.isEmpty());
    // Its planted token is not asked for either.
    EXPECT_EQ(QCoro::waitFor(app->delegate->accessToken()), QStringLiteral("acc-7f3"));
}

TEST(WebBridgeAttack, FramesCannotMoveTheMainWindowOrHandOutWithoutAClick)
{
    FakeWebApp web;
    DesktopOpens opened({QStringLiteral("https"), QStringLiteral("http"), QStringLiteral("tel"),
                         QStringLiteral("mailto")});
    const QUrl docs = web.url(QStringLiteral("docs.nuvaro.test"), QStringLiteral("/moved"));
    QUrl plain = web.appUrl(QStringLiteral("/moved"));
    plain.setScheme(QStringLiteral("http"));
    web.page(QStringLiteral("/moved"), QStringLiteral("<!doctype html><title>moved</title>"));
    // A hostile frame: pop-ups of outside pages, of a blob of its own, and
    // unsized ones of in-app pages meant to replace the main window's page;
    // telephone and mail links loaded by script.
    web.page(QStringLiteral("/hostile"),
             QStringLiteral("<!doctype html><style>body { margin: 0; } a { display: block; height: 100vh; }</style>"
                            "<a id='mail' href='mailto:clicked@example.org'>mail</a><script>"
                            "for (var i = 0; i < 3; ++i) window.open('https://www.outside.test/ad' + i);"
                            "window.open(URL.createObjectURL(new Blob([%1], {type: 'text/html'})));"
                            "window.open(URL.createObjectURL(new Blob([%1], {type: 'text/html'})), '', 'width=500');"
                            "window.open('%2'); window.open('%3');"
                            "var f = document.createElement('iframe'); f.src = 'tel:+15550100'; document.body.appendChild(f);"
                            "setTimeout(function () { location.href = 'mailto:script@example.org'; }, 200);"
                            "</script>")
                 .arg(jsString(forgingPage(web.appUrl())), docs.toString(), plain.toString()));
    web.page(QStringLiteral("/host"),
             QStringLiteral("<!doctype html><title>host</title><style>body { margin: 0; } iframe { border: 0; "
                            "width: 400px; height: 200px; }</style><iframe id='f' src='%1'></iframe>")
                 .arg(web.url(QStringLiteral("www.outside.test"), QStringLiteral("/hostile")).toString()));

    auto app = launch(web, web.appUrl(QStringLiteral("/host")));
    shell::BrowserWindowController* window = app->delegate->mainController();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(waitForDocument(app->page, web.appUrl()));
    QTest::qWait(1500);
    EXPECT_EQ(app->page->url(), web.appUrl(QStringLiteral("/host")));
    EXPECT_EQ(app->delegate->windows().size(), 1);
    EXPECT_EQ(opened.urls, QList<QUrl>());
    EXPECT_TRUE(app->changes.isEmpty());

    // A click in the frame still hands its link out.
    ASSERT_TRUE(clickElement(window->webView(), QStringLiteral("#f")));
    ASSERT_TRUE(waitFor([&] { return !opened.urls.isEmpty(); }));
    EXPECT_EQ(opened.urls, QList<QUrl>{QUrl(QStringLiteral("mailto:clicked@example.org"))});
}

TEST(WebBridgeAttack, OversizedMessagesAreRefusedBeforeTheyLeaveThePage)
{
    FakeWebApp web;
    web.page(QStringLiteral("/"), QStringLiteral("<!doctype html><title>app</title>"));
    auto app = launch(web, web.appUrl());
    QList<qsizetype> delivered;
    app->delegate->sessionPersistence()->contentController()->addScriptMessageHandlerWithReply(
        QStringLiteral("sizeTest"), [](const shell::ScriptMessage&) { return true; },
        [&](const shell::ScriptMessage& message, shell::ScriptReply reply) {
            delivered.append(message.body.toString().size());
            reply(true, QString());
        });
    ASSERT_TRUE(loadAndWait(app->page, web.appUrl()));
    const QString send = QStringLiteral(
        "window.result = 'waiting'; window.webkit.messageHandlers.sizeTest.postMessage('x'.repeat(%1))"
        ".then(function () { result = 'ok'; }, function (e) { result = e.message; })");
    // The limit is on bytes of JSON text: an ASCII text of 3 MiB is 3 MiB.
    const struct {
        qsizetype length;
        QString result;
    } cases[] = {
        {1024 * 1024, QStringLiteral("ok")},
        {3 * 1024 * 1024, QStringLiteral("ok")},
        {64 * 1024 * 1024, QStringLiteral("refused")},
    };
    for (const auto& c : cases) {
        runScript(app->page, send.arg(c.length));
        ASSERT_TRUE(waitFor([&] { return runScript(app->page, QStringLiteral("result")).toString() != "waiting"; }));
        EXPECT_EQ(runScript(app->page, QStringLiteral("result")).toString(), c.result) << c.length;
    }
    EXPECT_EQ(delivered, (QList<qsizetype>{1024 * 1024, 3 * 1024 * 1024}));
}

TEST(WebBridgeAttack, AFloodingFrameIsHeldToItsRate)
{
    FakeWebApp web;
    // An outside frame posts 20,000 messages as fast as it can, then tells
    // the top document, which sends one of its own.
    web.page(QStringLiteral("/flood"),
             QStringLiteral("<!doctype html><script>"
                            "for (var i = 0; i < 20000; ++i) window.webkit.messageHandlers.floodTest.postMessage(i);"
                            "top.postMessage('flooded', '*');"
                            "</script>"));
    web.page(QStringLiteral("/host"), floodHostPage(web));
    auto app = launch(web, web.appUrl());
    int fromFrame = 0;
    bool fromTop = false;
    app->delegate->sessionPersistence()->contentController()->addScriptMessageHandler(
        QStringLiteral("floodTest"), [](const shell::ScriptMessage&) { return true; },
        [&](const shell::ScriptMessage& message) {
            if (message.isMainFrame)
                fromTop = true;
            else
                ++fromFrame;
        });
    ASSERT_TRUE(loadAndWait(app->page, web.appUrl(QStringLiteral("/host"))));
    // Messages travel in order: the top document's comes after the frame's.
    ASSERT_TRUE(waitFor([&] { return fromTop; }));
    EXPECT_GT(fromFrame, 0);
    EXPECT_LT(fromFrame, 1000);
    // The page still answers.
    EXPECT_EQ(runScript(app->page, QStringLiteral("document.title")).toString(), QStringLiteral("host"));
}

TEST(WebBridgeAttack, AFramesChildrenAndLargeMessagesShareOneAllowance)
{
    FakeWebApp web;
    // An outside frame makes 30 child frames of its own origin, each of
    // which posts 1,000 messages, then posts 40 messages of 1 MiB itself,
    // then tells the top document, which sends one of its own.
    web.page(QStringLiteral("/flood"),
             QStringLiteral("<!doctype html><body><script>"
                            "var child = \"<script>for (var i = 0; i < 1000; ++i) top.postMessage("
                            "{__nuvaroMessage: {name: 'floodTest', body: i}}, '*');<\\/script>\";"
                            "for (var f = 0; f < 30; ++f) { var e = document.createElement('iframe'); e.srcdoc = child;"
                            " document.body.appendChild(e); }"
                            "setTimeout(function () {"
                            "  var big = 'x'.repeat(1024 * 1024);"
                            "  for (var i = 0; i < 40; ++i) top.postMessage({__nuvaroMessage: {name: 'floodTest', body: big}}, '*');"
                            "  top.postMessage('flooded', '*');"
                            "}, 2000);"
                            "</script>"));
    web.page(QStringLiteral("/host"), floodHostPage(web));
    auto app = launch(web, web.appUrl());
    int fromFrames = 0;
    qsizetype bytes = 0;
    bool fromTop = false;
    app->delegate->sessionPersistence()->contentController()->addScriptMessageHandler(
        QStringLiteral("floodTest"), [](const shell::ScriptMessage&) { return true; },
        [&](const shell::ScriptMessage& message) {
            if (message.isMainFrame) {
                fromTop = true;
                return;
            }
            ++fromFrames;
            bytes += message.body.isString() ? message.body.toString().size() : 8;
        });
    ASSERT_TRUE(loadAndWait(app->page, web.appUrl(QStringLiteral("/host"))));
    ASSERT_TRUE(waitFor([&] { return fromTop; }, std::chrono::seconds(60)));
    // One origin's allowance, for all its frames: a burst and a few seconds'
    // worth, in messages and in bytes.
    EXPECT_GT(fromFrames, 0);
    EXPECT_LT(fromFrames, 1000);
    EXPECT_LT(bytes, 16 * 1024 * 1024);
}
