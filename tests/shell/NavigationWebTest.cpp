// Links, forms and page-opened windows in a real web view.
#include "WebTestSupport.h"

#include "shell/AppDelegate.h"
#include "shell/BrowserWindowController.h"
#include "support/LogCapture.h"

#include <QTest>
#include <QWebEngineView>
#include <gtest/gtest.h>

using namespace nuvaro;
using namespace nuvaro::test;

TEST(NavigationWeb, LinksLeaveTheWindowUnlessTheyStayInTheApplication)
{
    FakeWebApp web;
    const QString docs = web.url(QStringLiteral("docs.nuvaro.test"), QStringLiteral("/doc")).toString();
    const QString outside = web.url(QStringLiteral("www.outside.test"), QStringLiteral("/landing")).toString();
    web.page(QStringLiteral("/links"),
             QStringLiteral("<!doctype html><title>Links</title><style>a, button { display: block; font-size: 24px; "
                            "margin: 6px; }</style>"
                            "<a id='mail' href='mailto:someone@example.org?subject=Hi'>mail</a>"
                            "<a id='out' href='https://www.outside.test/page'>outside</a>"
                            "<a id='lookalike' href='https://evilnuvaro.test/'>look-alike</a>"
                            "<a id='file' href='file:///etc/hostname'>file</a>"
                            "<a id='sub' href='%1'>docs</a>"
                            "<form action='%2' method='get'><button id='submit' name='q' value='1'>go</button></form>"
                            "<iframe id='frame' src='/frame'></iframe>")
                 .arg(docs, outside));
    web.page(QStringLiteral("/frame"), QStringLiteral("<!doctype html><p>frame</p>"));
    web.page(QStringLiteral("/doc"), QStringLiteral("<!doctype html><title>Docs</title>"));
    web.page(QStringLiteral("/landing"), QStringLiteral("<!doctype html><title>Landing</title>"));

    DesktopOpens opened({QStringLiteral("mailto"), QStringLiteral("https"), QStringLiteral("http"),
                         QStringLiteral("file"), QStringLiteral("zoommtg")});
    LogCapture log;
    auto delegate = web.makeDelegate();
    delegate->applicationWillFinishLaunching();
    shell::BrowserWindowController* window = delegate->showMainWindow(web.appUrl(QStringLiteral("/links")));
    QWebEngineView* view = window->webView();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(waitForDocument(view->page(), web.appUrl()));

    // A script (not the user) sending a frame to a hand-off scheme opens
    // nothing. (Before any click: the engine counts a script that runs
    // shortly after one as the user's.)
    runScript(view->page(), QStringLiteral("document.getElementById('frame').src = 'mailto:frame@example.org'"));
    QTest::qWait(500);
    EXPECT_EQ(opened.urls, QList<QUrl>());

    auto clickAndExpectHandOut = [&](const QString& selector, const QUrl& expected) {
        const qsizetype before = opened.urls.size();
        ASSERT_TRUE(clickElement(view, selector));
        ASSERT_TRUE(waitFor([&] { return opened.urls.size() > before; })) << selector.toStdString();
        EXPECT_EQ(opened.urls.last(), expected);
    };
    clickAndExpectHandOut(QStringLiteral("#mail"), QUrl(QStringLiteral("mailto:someone@example.org?subject=Hi")));
    clickAndExpectHandOut(QStringLiteral("#out"), QUrl(QStringLiteral("https://www.outside.test/page")));
    clickAndExpectHandOut(QStringLiteral("#lookalike"), QUrl(QStringLiteral("https://evilnuvaro.test/")));

    // A file link, or a frame or script sending a page to a scheme that is
    // neither web nor hand-off, opens nothing.
    ASSERT_TRUE(clickElement(view, QStringLiteral("#file")));
    runScript(view->page(), QStringLiteral("document.getElementById('frame').src = 'zoommtg://meet/1'"));
    runScript(view->page(), QStringLiteral("location.href = 'zoommtg://meet/2'"));
    QTest::qWait(500);
    EXPECT_EQ(opened.urls.size(), 3);
    EXPECT_EQ(view->page()->url(), web.appUrl(QStringLiteral("/links")));
    EXPECT_EQ(window->loadErrorSheet(), nullptr);

    // Another host of the service's domain stays in the window.
    ASSERT_TRUE(clickElement(view, QStringLiteral("#sub")));
    ASSERT_TRUE(waitForDocument(view->page(), QUrl(docs)));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Docs"));

    // A form to an outside page goes to the browser as a link does; the
    // window keeps its page.
    ASSERT_TRUE(loadAndWait(view->page(), web.appUrl(QStringLiteral("/links"))));
    ASSERT_TRUE(clickElement(view, QStringLiteral("#submit")));
    ASSERT_TRUE(waitFor([&] { return opened.urls.size() > 3; }));
    EXPECT_EQ(opened.urls.last(), QUrl(outside + QStringLiteral("?q=1")));
    EXPECT_EQ(view->page()->url(), web.appUrl(QStringLiteral("/links")));
    EXPECT_EQ(delegate->windows().size(), 1);
}

TEST(NavigationWeb, PageOpenedWindows)
{
    FakeWebApp web;
    web.page(QStringLiteral("/opener"),
             QStringLiteral("<!doctype html><title>Opener</title><style>button { font-size: 40px; }</style>"
                            "<button id='out' onclick=\"window.open('https://www.outside.test/x')\">out</button>"));
    web.page(QStringLiteral("/replacement"), QStringLiteral("<!doctype html><title>Replacement</title>"));
    web.page(QStringLiteral("/popup"), QStringLiteral("<!doctype html><title>Popup</title>"));
    DesktopOpens opened({QStringLiteral("https"), QStringLiteral("http")});
    auto delegate = web.makeDelegate();
    delegate->applicationWillFinishLaunching();
    QWebEnginePage* page = delegate->showMainWindow(web.appUrl(QStringLiteral("/opener")))->webView()->page();
    ASSERT_TRUE(waitForDocument(page, web.appUrl()));

    // An outside site goes to the browser when the user asked for it; a
    // script alone opens nothing.
    runScript(page, QStringLiteral("window.open('https://www.outside.test/y')"));
    shell::BrowserWindowController* main = delegate->mainController();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
    ASSERT_TRUE(clickElement(main->webView(), QStringLiteral("#out")));
    ASSERT_TRUE(waitFor([&] { return opened.urls.size() == 1; }));
    EXPECT_EQ(opened.urls.first(), QUrl(QStringLiteral("https://www.outside.test/x")));
    EXPECT_EQ(delegate->windows().size(), 1);

    // A sized window opens at the requested size, raised to the minimum.
    runScript(page, QStringLiteral("window.open('/popup', '', 'width=100,height=500')"));
    ASSERT_TRUE(waitFor([&] { return delegate->windows().size() == 2; }));
    shell::BrowserWindowController* popup = delegate->windows().last();
    EXPECT_TRUE(popup->isPopup());
    EXPECT_EQ(popup->size(), QSize(420, 500));
    ASSERT_TRUE(waitForDocument(popup->page(), web.appUrl()));
    EXPECT_EQ(popup->page()->url().path(), QStringLiteral("/popup"));
    // It closes itself and leaves the list.
    runScript(popup->page(), QStringLiteral("window.close()"));
    ASSERT_TRUE(waitFor([&] { return delegate->windows().size() == 1; }));

    // An unsized web-app page replaces the opener's page.
    runScript(page, QStringLiteral("window.open('/replacement')"));
    ASSERT_TRUE(waitFor([&] { return page->url().path() == QLatin1String("/replacement"); }));
    EXPECT_EQ(delegate->windows().size(), 1);
    EXPECT_EQ(opened.urls.size(), 1);
}
