// The menus of the web windows and the commands behind them: where a page
// asked for ends up, which web view page commands act on, zoom limits.
#include "WebTestSupport.h"

#include "shell/AppDelegate.h"
#include "shell/AppMenus.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineView>
#include <gtest/gtest.h>

using namespace nuvaro;
using namespace nuvaro::test;

namespace {

void servePages(FakeWebApp& web)
{
    for (const QString& path :
         {QStringLiteral("/"), QStringLiteral("/inbox"), QStringLiteral("/chat"), QStringLiteral("/storage")})
        web.page(path, QStringLiteral("<!doctype html><title>%1</title><body style='font:24px sans-serif'>"
                                      "<header style='background:#ff6b1f;color:#fff;padding:20px'>Nuvaro</header>"
                                      "<p>%1</p></body>")
                           .arg(path));
}

QStringList titles(const QMenu* menu)
{
    QStringList list;
    for (const QAction* item : menu->actions())
        list.append(item->isSeparator() ? QStringLiteral("-") : item->text());
    return list;
}

// The application launched on the web app's home.
std::unique_ptr<shell::AppDelegate> launched(FakeWebApp& web)
{
    servePages(web);
    auto delegate = web.makeDelegate();
    delegate->applicationWillFinishLaunching();
    delegate->applicationDidFinishLaunching();
    return delegate;
}

} // namespace

TEST(Menus, EveryItemHasItsIconAndTheBarItsMenus)
{
    FakeWebApp web;
    servePages(web);
    auto delegate = web.makeDelegate();
    delegate->applicationWillFinishLaunching();
    // The host's dock apps, as their manager gives them.
    delegate->menus()->setDockApps([](QWidget* parent) { return new QMenu(QStringLiteral("Nuvaro Apps"), parent); });
    delegate->applicationDidFinishLaunching();
    shell::BrowserWindowController* main = delegate->mainController();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
    ASSERT_TRUE(waitForDocument(main->page(), web.appUrl()));

    QStringList bar;
    for (const QAction* item : main->menuBar()->actions())
        bar.append(item->text());
    EXPECT_EQ(bar, (QStringList{QStringLiteral("Nuvaro Desktop"), QStringLiteral("File"), QStringLiteral("Record"),
                                QStringLiteral("Edit"), QStringLiteral("View"), QStringLiteral("Window")}));
    const QList<QAction*> menus = main->menuBar()->actions();
    EXPECT_EQ(titles(menus[1]->menu()).mid(8), (QStringList{QStringLiteral("Get More Storage…"),
                                                            QStringLiteral("Nuvaro Apps in the Dock"),
                                                            QStringLiteral("-"), QStringLiteral("Close Window")}));
    // The capture hub's "Record" menu, with the recorder panel's item.
    EXPECT_TRUE(titles(menus[2]->menu()).contains(QStringLiteral("Record…")));
    EXPECT_TRUE(delegate->menus()->action(QStringLiteral("Settings…"))->isEnabled());
    // The host's View menu ends with Spatial Mode's two items, which wait
    // for Spatial Mode's wiring (the application installs it).
    EXPECT_EQ(titles(menus[4]->menu()).mid(11),
              (QStringList{QStringLiteral("-"), QStringLiteral("Enter Spatial Mode"),
                           QStringLiteral("Hand Gestures (Open Palm Toggles Spatial Mode)")}));
    EXPECT_FALSE(delegate->menus()->spatialItem()->isEnabled());
    EXPECT_EQ(titles(menus[5]->menu()), (QStringList{QStringLiteral("Minimize"), QStringLiteral("Zoom"),
                                                      QStringLiteral("-"), QStringLiteral("Bring All to Front")}));
    for (const QAction* menu : menus) {
        for (const QAction* item : menu->menu()->actions()) {
            if (!item->isSeparator()) {
                EXPECT_FALSE(item->icon().isNull()) << item->text().toStdString();
            }
        }
    }
    // Every symbol of the table is bundled.
    for (const auto& row : shell::AppMenus::iconTable())
        EXPECT_FALSE(shell::AppMenus::symbolIcon(row.second).pixmap(16, 16).isNull()) << row.second.toStdString();
    // Keys: Ctrl for the design's Command; F11 for full screen.
    EXPECT_EQ(delegate->menus()->action(QStringLiteral("Reload"))->shortcut(), QKeySequence(QStringLiteral("Ctrl+R")));
    EXPECT_EQ(delegate->menus()->action(QStringLiteral("Enter Full Screen"))->shortcut(), QKeySequence(Qt::Key_F11));
    // The drive's items act.
    EXPECT_TRUE(delegate->menus()->action(QStringLiteral("Nuvaro Drive Sync…"))->isEnabled());
    EXPECT_TRUE(delegate->menus()->action(QStringLiteral("Open Nuvaro Drive in File Manager"))->isEnabled());
    // "Get More Storage…" opens the storage page in the main window.
    QAction* storage = delegate->menus()->action(QStringLiteral("Get More Storage…"));
    ASSERT_TRUE(storage);
    EXPECT_TRUE(storage->isEnabled());
    storage->trigger();
    EXPECT_TRUE(waitFor([&] { return main->page()->url() == web.appUrl(QStringLiteral("/storage")); }))
        << main->page()->url().toString().toStdString();
    ASSERT_TRUE(waitForDocument(main->page(), web.appUrl()));

    // The window with its File menu open, for a look.
    QMenu* file = menus[1]->menu();
    menus[2]->menu()->grab().save(QStringLiteral("/tmp/nuvaro-record-menu.png"));
    file->popup(main->mapToGlobal(main->menuBar()->actionGeometry(menus[1]).bottomLeft()));
    QTest::qWait(600);
    QImage shot = main->grab().toImage();
    {
        QPainter painter(&shot);
        painter.drawPixmap(main->menuBar()->actionGeometry(menus[1]).bottomLeft(), file->grab());
    }
    shot.save(QStringLiteral("/tmp/nuvaro-menus.png"));
    file->hide();

    // A second web window carries the same actions in a bar of its own.
    shell::BrowserWindowController* other = delegate->openInAppWindow(web.appUrl(QStringLiteral("/chat")));
    EXPECT_NE(other, main);
    EXPECT_NE(other->menuBar(), main->menuBar());
    EXPECT_TRUE(other->menuBar()->actions()[4]->menu()->actions().contains(
        delegate->menus()->action(QStringLiteral("Reload"))));
    EXPECT_FALSE(other->hidesOnClose());
}

TEST(Menus, PageCommandsActOnTheWebWindowInFrontElseTheMainWindow)
{
    FakeWebApp web;
    auto delegate = launched(web);
    shell::BrowserWindowController* main = delegate->mainController();
    ASSERT_TRUE(waitForDocument(main->page(), web.appUrl()));

    shell::BrowserWindowController* other = delegate->openInAppWindow(web.appUrl(QStringLiteral("/chat")));
    ASSERT_TRUE(waitForDocument(other->page(), web.appUrl()));
    QApplication::setActiveWindow(other);
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == other; }));
    EXPECT_EQ(delegate->activeWebView(), other->webView());
    delegate->menus()->action(QStringLiteral("Copy Page Link"))->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), web.appUrl(QStringLiteral("/chat")).toString());

    // A window that is no web window in front (say, settings): the main one.
    QWidget settings;
    settings.show();
    QApplication::setActiveWindow(&settings);
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == &settings; }));
    EXPECT_EQ(delegate->activeWebView(), main->webView());
    runScript(main->page(), QStringLiteral("window.marker = 1"));
    delegate->reloadPage();
    ASSERT_TRUE(waitFor([&] { return runScript(main->page(), QStringLiteral("typeof window.marker")) == QStringLiteral("undefined"); }));

    // Zoom: no upper limit of ours, never below 0.5; per web view.
    QWebEngineView* view = main->webView();
    for (int i = 0; i < 30; ++i)
        delegate->zoomIn();
    EXPECT_NEAR(view->zoomFactor(), 4.0, 0.01);
    EXPECT_DOUBLE_EQ(other->webView()->zoomFactor(), 1.0);
    view->setZoomFactor(0.55);
    delegate->zoomOut();
    EXPECT_DOUBLE_EQ(view->zoomFactor(), 0.5);
    delegate->zoomOut();
    EXPECT_DOUBLE_EQ(view->zoomFactor(), 0.5);
    delegate->zoomReset();
    EXPECT_DOUBLE_EQ(view->zoomFactor(), 1.0);

    // No web window at all: page commands do nothing, "Open in Browser"
    // opens the home page.
    DesktopOpens opens({QStringLiteral("https")});
    auto bare = web.makeDelegate(QStringLiteral("bare"));
    EXPECT_EQ(bare->activeWebView(), nullptr);
    bare->reloadPage();
    bare->zoomIn();
    bare->openInBrowser();
    EXPECT_EQ(opens.urls, QList<QUrl>{web.appUrl()});
}

TEST(Menus, ShowPageRoutesByHostWindowAndLaunchState)
{
    FakeWebApp web;
    servePages(web);
    auto delegate = web.makeDelegate();
    delegate->applicationWillFinishLaunching();
    const QUrl inbox = web.appUrl(QStringLiteral("/inbox"));
    const QUrl elsewhere = web.url(QStringLiteral("docs.nuvaro.test"), QStringLiteral("/inbox"));

    // During the launch: a page on the main window's host waits; another
    // host's, or none, leaves what waits alone.
    delegate->showPage(nullptr, inbox);
    delegate->showPage(nullptr, elsewhere);
    delegate->showPage(nullptr, std::nullopt);
    EXPECT_EQ(delegate->pendingUrl(), inbox);
    EXPECT_FALSE(delegate->mainController());
    delegate->applicationDidFinishLaunching();
    shell::BrowserWindowController* main = delegate->mainController();
    ASSERT_TRUE(waitForDocument(main->page(), web.appUrl()));
    EXPECT_EQ(main->page()->url(), inbox);

    shell::BrowserWindowController* other = delegate->openInAppWindow(web.appUrl(QStringLiteral("/chat")));
    ASSERT_TRUE(waitForDocument(other->page(), web.appUrl()));
    const struct {
        const char* name;
        QWebEnginePage* page;
        std::optional<QUrl> url;
        QUrl mainShows;
        bool otherVisible;
    } cases[] = {
        // The page's own window comes forward; the link is not loaded.
        {"live page", other->page(), web.appUrl(QStringLiteral("/")), inbox, true},
        // Another host's link only brings the main window.
        {"other host", nullptr, elsewhere, inbox, false},
        {"no link", nullptr, std::nullopt, inbox, false},
        // A link on the main window's host loads there.
        {"same host", nullptr, web.appUrl(QStringLiteral("/chat")), web.appUrl(QStringLiteral("/chat")), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        main->close();
        other->hide();
        delegate->showPage(c.page, c.url);
        EXPECT_EQ(other->isVisible(), c.otherVisible);
        EXPECT_EQ(main->isVisible(), !c.otherVisible);
        ASSERT_TRUE(waitFor([&] { return main->page()->url() == c.mainShows; }));
    }
}

// A desktop with nothing to open web pages with (no xdg-open, no browser
// named): "Open in Browser" says so instead of doing nothing.
TEST(Menus, WithNoBrowserOpenInBrowserSaysSo)
{
    FakeWebApp web;
    auto delegate = launched(web);
    ASSERT_TRUE(waitForDocument(delegate->mainController()->page(), web.appUrl()));
    QTemporaryDir empty;
    qputenv("PATH", empty.path().toUtf8());
    qunsetenv("BROWSER");
    qunsetenv("DEFAULT_BROWSER");
    delegate->menus()->action(QStringLiteral("Open in Browser"))->trigger();
    QMessageBox* told = nullptr;
    EXPECT_TRUE(waitFor([&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
                told = box;
        }
        return told != nullptr;
    }));
    ASSERT_TRUE(told);
    EXPECT_EQ(told->text(), QStringLiteral("No web browser was found on this computer. Install one, or make one the "
                                           "default, and try again."));
    told->close();
}
