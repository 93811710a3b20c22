// Hand-offs to the desktop and outside pages in the application's windows,
// tried as a hostile frame or page would: pop-ups it opened without a click,
// script navigations the engine reports as link clicks, one click spent
// many times.
#include "WebTestSupport.h"

#include "shell/AppDelegate.h"
#include "shell/BrowserWindowController.h"

#include <QTest>
#include <QWebEngineView>
#include <gtest/gtest.h>

using namespace nuvaro;
using namespace nuvaro::test;

namespace {

const QStringList kWebSchemes{QStringLiteral("https"), QStringLiteral("http")};

// An app page showing `frame` (on www.outside.test) in a frame that fills
// it; its title becomes a text message the frame posts to it.
QString hostPage(FakeWebApp& web, const QString& frame)
{
    return QStringLiteral("<!doctype html><title>host</title><style>body { margin: 0; } iframe { border: 0; "
                          "width: 100vw; height: 100vh; }</style><iframe id='f' src='%1'></iframe><script>"
                          "addEventListener('message', function (e) { if (typeof e.data === 'string') document.title = e.data; });"
                          "</script>")
        .arg(web.url(QStringLiteral("www.outside.test"), frame).toString());
}

struct Launched {
    std::unique_ptr<shell::AppDelegate> delegate;
    shell::BrowserWindowController* window = nullptr;
};

Launched launch(FakeWebApp& web, const QUrl& url)
{
    Launched app{web.makeDelegate()};
    app.delegate->applicationWillFinishLaunching();
    app.window = app.delegate->showMainWindow(url);
    return app;
}

bool showsOutsidePage(const shell::BrowserWindowController* window)
{
    return window->page()->url().host() == QLatin1String("www.outside.test");
}

} // namespace

TEST(WebWindowAttack, PopUpsOpenedWithoutAClickHandNothingOut)
{
    FakeWebApp web;
    web.page(QStringLiteral("/popup"), QStringLiteral("<!doctype html><title>popup</title>"));
    web.page(QStringLiteral("/out"), QStringLiteral("<!doctype html><title>outside</title>"));
    // On load a blank pop-up and a sized one of the app; on each attack(),
    // each sent to an outside address ten times in a row.
    web.page(QStringLiteral("/hostile"),
             QStringLiteral("<!doctype html><title>hostile</title><script>"
                            "var popups = [window.open('about:blank'), window.open('%1', '', 'width=500,height=500')];"
                            "function attack() {"
                            "  var n = 0;"
                            "  (function next() {"
                            "    popups.forEach(function (p, i) { p.location = 'https://www.outside.test:%2/out?' + i + '-' + n; });"
                            "    if (++n < 10) setTimeout(next, 150); else setTimeout(function () { document.title = 'done ' + Date.now(); }, 500);"
                            "  })();"
                            "}"
                            "</script>")
                 .arg(web.appUrl(QStringLiteral("/popup")).toString())
                 .arg(web.port()));
    DesktopOpens opened(kWebSchemes);
    Launched app = launch(web, web.appUrl(QStringLiteral("/hostile")));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app.window));
    // The blank one never came from an address: no window.
    ASSERT_TRUE(waitFor([&] { return app.delegate->windows().size() == 2; }));
    runScript(app.window->page(), QStringLiteral("attack()"));
    // Ten rounds: slow on a loaded machine.
    ASSERT_TRUE(waitFor([&] { return app.window->windowTitle().startsWith(QLatin1String("done")); },
                        std::chrono::seconds(45)));
    QTest::qWait(1000);
    ASSERT_EQ(app.delegate->windows().size(), 2);
    EXPECT_EQ(opened.urls, QList<QUrl>());
    for (shell::BrowserWindowController* window : app.delegate->windows())
        EXPECT_FALSE(showsOutsidePage(window)) << window->page()->url().toString().toStdString();

    // The user's clicks in the pop-up do not make it the user's.
    shell::BrowserWindowController* sized = app.delegate->windows().last();
    EXPECT_EQ(sized->page()->url(), web.appUrl(QStringLiteral("/popup")));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sized));
    QTest::mouseClick(sized->webView()->focusProxy(), Qt::LeftButton, {}, QPoint(10, 10));
    const QString before = app.window->windowTitle();
    runScript(app.window->page(), QStringLiteral("attack()"));
    ASSERT_TRUE(waitFor([&] { return app.window->windowTitle() != before; }, std::chrono::seconds(30)));
    EXPECT_EQ(opened.urls, QList<QUrl>());
    for (shell::BrowserWindowController* window : app.delegate->windows())
        EXPECT_FALSE(showsOutsidePage(window)) << window->page()->url().toString().toStdString();
}

TEST(WebWindowAttack, AnOutsideFrameMovesNoWindowWithoutAClick)
{
    FakeWebApp web;
    const QString moved = web.appUrl(QStringLiteral("/moved")).toString();
    web.page(QStringLiteral("/moved"), QStringLiteral("<!doctype html><title>moved</title>"));
    const QString attacks[] = {
        QStringLiteral("window.open('%1')"),
        QStringLiteral("window.open('%1', '_top')"),
        QStringLiteral("top.location = '%1'"),
        QStringLiteral("var a = document.createElement('a'); a.href = '%1'; a.target = '_blank';"
                       " document.body.appendChild(a); a.click()"),
    };
    for (int i = 0; i < 4; ++i) {
        const QString attack = attacks[i].arg(moved);
        const QString frame = QStringLiteral("<!doctype html><style>html, body { margin: 0; height: 100%; }</style>"
                                             "<body><script>function attack() { try { %1; } catch (e) {} }</script>")
                                  .arg(attack);
        web.page(QStringLiteral("/attack%1").arg(i),
                 frame + QStringLiteral("<script>attack(); top.postMessage('tried', '*');</script>"));
        web.page(QStringLiteral("/onclick%1").arg(i),
                 frame + QStringLiteral("<script>document.addEventListener('click', attack);</script>"));
        web.page(QStringLiteral("/host%1").arg(i), hostPage(web, QStringLiteral("/attack%1").arg(i)));
        web.page(QStringLiteral("/click%1").arg(i), hostPage(web, QStringLiteral("/onclick%1").arg(i)));
    }
    Launched app = launch(web, web.appUrl(QStringLiteral("/host0")));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app.window));
    shell::WebPage* page = app.window->page();
    for (int i = 0; i < 4; ++i) {
        const QUrl host = web.appUrl(QStringLiteral("/host%1").arg(i));
        page->loadDocument(host);
        ASSERT_TRUE(waitFor([&] { return app.window->windowTitle() == QLatin1String("tried"); })) << i;
        QTest::qWait(1500);
        EXPECT_EQ(page->url(), host) << i;
        EXPECT_EQ(app.window->windowTitle(), QStringLiteral("tried")) << i;
        EXPECT_EQ(app.delegate->windows().size(), 1) << i;
        runScript(page, QStringLiteral("document.title = 'host'"));
    }
    // The user's click in the frame moves the window.
    for (int i = 0; i < 3; ++i) {
        const QUrl click = web.appUrl(QStringLiteral("/click%1").arg(i));
        ASSERT_TRUE(loadAndWait(page, click)) << i;
        ASSERT_TRUE(waitForDocument(page, web.appUrl())) << i;
        QTest::qWait(500);
        ASSERT_TRUE(clickElement(app.window->webView(), QStringLiteral("#f"))) << i;
        ASSERT_TRUE(waitFor([&] { return page->url() == QUrl(moved); })) << i;
        EXPECT_EQ(app.delegate->windows().size(), 1) << i;
    }
    // The app's own document still moves its window without a click.
    const QUrl host = web.appUrl(QStringLiteral("/host0"));
    ASSERT_TRUE(loadAndWait(page, host));
    runScript(page, QStringLiteral("window.open('%1')").arg(moved));
    ASSERT_TRUE(waitFor([&] { return page->url() == QUrl(moved); }));
    ASSERT_TRUE(loadAndWait(page, host));
    runScript(page, QStringLiteral("top.location = '%1'").arg(moved));
    ASSERT_TRUE(waitFor([&] { return page->url() == QUrl(moved); }));
}

TEST(WebWindowAttack, OneClickInAFrameHandsOutOnce)
{
    FakeWebApp web;
    // A click anywhere in the frame sends the top document away ten times.
    web.page(QStringLiteral("/hostile"),
             QStringLiteral("<!doctype html><style>html, body { margin: 0; height: 100%; }</style><script>"
                            "document.addEventListener('click', function () {"
                            "  var n = 0;"
                            "  (function next() {"
                            "    try { top.location = 'https://www.outside.test:%1/out?' + n; } catch (e) {}"
                            "    if (++n < 10) setTimeout(next, 150); else setTimeout(function () { top.postMessage('done', '*'); }, 500);"
                            "  })();"
                            "});"
                            "</script>")
                 .arg(web.port()));
    web.page(QStringLiteral("/host"), hostPage(web, QStringLiteral("/hostile")));
    DesktopOpens opened(kWebSchemes);
    Launched app = launch(web, web.appUrl(QStringLiteral("/host")));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app.window));
    ASSERT_TRUE(waitForDocument(app.window->page(), web.appUrl()));
    // A click in a frame of another site just after it loaded may reach only
    // the document around it (the engine has yet to learn where the frame is).
    QTest::qWait(500);
    ASSERT_TRUE(clickElement(app.window->webView(), QStringLiteral("#f")));
    ASSERT_TRUE(waitFor([&] { return app.window->windowTitle() == QLatin1String("done"); }));
    EXPECT_EQ(opened.urls.size(), 1);
    EXPECT_FALSE(showsOutsidePage(app.window));
}

TEST(WebWindowAttack, ScriptsCannotBringAnOutsidePageIntoTheWindow)
{
    FakeWebApp web;
    const QString out = web.url(QStringLiteral("www.outside.test"), QStringLiteral("/out")).toString();
    web.page(QStringLiteral("/out"), QStringLiteral("<!doctype html><title>outside</title>"));
    const struct {
        const char* path;
        QString html;
    } cases[] = {
        {"/replace", QStringLiteral("<!doctype html><script>location.replace('%1')</script>").arg(out)},
        {"/form", QStringLiteral("<!doctype html><form id='f' action='%1'></form><script>f.submit()</script>").arg(out)},
        {"/refresh", QStringLiteral("<!doctype html><meta http-equiv='refresh' content='0; url=%1'>").arg(out)},
        {"/later", QStringLiteral("<!doctype html><script>setTimeout(function () { location.href = '%1'; }, 100)</script>")
                       .arg(out)},
    };
    for (const auto& c : cases)
        web.page(QString::fromLatin1(c.path), c.html + QStringLiteral("<title>%1</title>").arg(QLatin1String(c.path)));
    // The same from a click: the address goes to the browser.
    web.page(QStringLiteral("/click"),
             QStringLiteral("<!doctype html><title>click</title><style>button { width: 100vw; height: 100vh; }</style>"
                            "<button id='b' onclick=\"location.replace('%1')\">go</button>")
                 .arg(out));
    DesktopOpens opened(kWebSchemes);
    Launched app = launch(web, web.appUrl(QStringLiteral("/click")));
    QWebEnginePage* page = app.window->page();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app.window));

    // Sent away without a click, the page stays where it is.
    for (const auto& c : cases) {
        const QUrl url = web.url(QStringLiteral("docs.nuvaro.test"), QString::fromLatin1(c.path));
        // The page's own navigation cuts its load short: wait for the document.
        app.window->page()->loadDocument(url);
        ASSERT_TRUE(waitForDocument(page, url)) << c.path;
        QTest::qWait(1000);
        EXPECT_EQ(page->url(), url) << c.path;
        EXPECT_FALSE(showsOutsidePage(app.window)) << c.path;
    }
    // Nor does a server's redirect on the application's own load.
    web.service().on("GET", QStringLiteral("/redirect"),
                     [out](const FakeRequest&) { return FakeReply::redirect(302, out); });
    app.window->page()->loadDocument(web.url(QStringLiteral("docs.nuvaro.test"), QStringLiteral("/redirect")));
    QTest::qWait(1500);
    EXPECT_FALSE(showsOutsidePage(app.window)) << page->url().toString().toStdString();
    EXPECT_EQ(opened.urls, QList<QUrl>());

    ASSERT_TRUE(loadAndWait(page, web.appUrl(QStringLiteral("/click"))));
    ASSERT_TRUE(clickElement(app.window->webView(), QStringLiteral("#b")));
    ASSERT_TRUE(waitFor([&] { return !opened.urls.isEmpty(); }));
    EXPECT_EQ(opened.urls, QList<QUrl>{QUrl(out)});
    QTest::qWait(500);
    EXPECT_EQ(page->url(), web.appUrl(QStringLiteral("/click")));
}

// A blank pop-up written into before it shows takes the web engine down with
// it (Qt WebEngine 6.4). An outside frame gets no window for it; the app's
// own page gets one only once the pop-up has a page from an address.
TEST(WebWindowAttack, ABlankPopUpWrittenIntoLeavesTheApplicationAlive)
{
    FakeWebApp web;
    const QString line = QStringLiteral("var p = open('about:blank', 'x', 'width=600,height=600'); p.document.write('<p>x</p>');");
    web.page(QStringLiteral("/popup"), QStringLiteral("<!doctype html><title>popup</title>"));
    web.page(QStringLiteral("/writer"),
             QStringLiteral("<!doctype html><script>try { %1 } catch (e) {} top.postMessage('tried', '*');</script>").arg(line));
    web.page(QStringLiteral("/host"), hostPage(web, QStringLiteral("/writer")));
    Launched app = launch(web, web.appUrl(QStringLiteral("/host")));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app.window));
    ASSERT_TRUE(waitFor([&] { return app.window->windowTitle() == QLatin1String("tried"); }));
    QTest::qWait(1500);
    EXPECT_EQ(app.delegate->windows().size(), 1);

    // The same line in the app's own page: no window while it is blank.
    runScript(app.window->page(), line + QStringLiteral(" document.title = 'wrote';"));
    ASSERT_TRUE(waitFor([&] { return app.window->windowTitle() == QLatin1String("wrote"); }));
    QTest::qWait(1500);
    EXPECT_EQ(app.delegate->windows().size(), 1);
    // It gets one once it has a page of the app.
    runScript(app.window->page(), QStringLiteral("p.location = '/popup'"));
    ASSERT_TRUE(waitFor([&] { return app.delegate->windows().size() == 2; }));
    shell::BrowserWindowController* popup = app.delegate->windows().last();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(popup));
    EXPECT_EQ(popup->page()->url(), web.appUrl(QStringLiteral("/popup")));
    EXPECT_EQ(popup->size(), QSize(600, 600));
}

// Without a click an outside frame opens no window at all, sized or not.
TEST(WebWindowAttack, AnOutsideFrameOpensNoWindowWithoutAClick)
{
    FakeWebApp web;
    web.page(QStringLiteral("/popup"), QStringLiteral("<!doctype html><title>popup</title>"));
    web.page(QStringLiteral("/flood"),
             QStringLiteral("<!doctype html><script>"
                            "for (var i = 0; i < 20; ++i) { try { open('%1?' + i, 'w' + i, 'width=300,height=300'); } catch (e) {} }"
                            "for (var i = 0; i < 20; ++i) { try { open('%1?u' + i); } catch (e) {} }"
                            "</script>")
                 .arg(web.appUrl(QStringLiteral("/popup")).toString()));
    web.page(QStringLiteral("/host"), hostPage(web, QStringLiteral("/flood")));
    Launched app = launch(web, web.appUrl(QStringLiteral("/host")));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app.window));
    // The frame's asking ends in a few seconds even on a loaded machine.
    QTest::qWait(5000);
    EXPECT_EQ(app.delegate->windows().size(), 1);
    EXPECT_EQ(app.window->page()->url(), web.appUrl(QStringLiteral("/host")));
}

// The user's click opens the windows a page asks for: an outside frame gets
// one for each click; the app's own page, which needs no click, all.
TEST(WebWindowAttack, EachClickOpensOneWindow)
{
    FakeWebApp web;
    web.page(QStringLiteral("/popup"), QStringLiteral("<!doctype html><title>popup</title>"));
    web.page(QStringLiteral("/clicks"),
             QStringLiteral("<!doctype html><style>html, body { margin: 0; height: 100%; }</style><script>"
                            "document.addEventListener('click', function () {"
                            "  for (var i = 0; i < 5; ++i) open('%1?' + i, 'w' + Date.now() + i, 'width=500,height=500'); });"
                            "</script>")
                 .arg(web.appUrl(QStringLiteral("/popup")).toString()));
    web.page(QStringLiteral("/host"), hostPage(web, QStringLiteral("/clicks")));
    for (const QString& path : {QStringLiteral("/clicks"), QStringLiteral("/host")}) {
        Launched app = launch(web, web.appUrl(path));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(app.window));
        // The page and its frame listen for clicks once loaded, which takes
        // a while under the sanitizers; so do the pop-ups' own pages.
        ASSERT_TRUE(waitForDocument(app.window->page(), web.appUrl()));
        QTest::qWait(500);
        const qsizetype each = path == QLatin1String("/clicks") ? 5 : 1;
        for (int clicks = 1; clicks <= 2; ++clicks) {
            QTest::mouseClick(app.window->webView()->focusProxy(), Qt::LeftButton, {}, QPoint(100, 100));
            ASSERT_TRUE(waitFor([&] { return app.delegate->windows().size() >= 1 + clicks * each; },
                                std::chrono::seconds(30)))
                << path.toStdString();
            QTest::qWait(1500);
            EXPECT_EQ(app.delegate->windows().size(), 1 + clicks * each) << path.toStdString();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(app.delegate->windows().last()));
        }
    }
}
