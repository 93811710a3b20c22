// A dock app's launch in this process (runner mode set before the
// delegate): its window with the placeholder until a sign-in arrives, its
// menus, and the page it opens on.
#include "dockapps/DockAppsRunner.h"
#include "dockapps/RunnerAuth.h"
#include "dockapps/RunnerBadge.h"
#include "shell/AppGlobals.h"
#include "shell/BrowserWindowController.h"
#include "shell/WebTestSupport.h"

#include <QMenuBar>
#include <QStackedWidget>
#include <QTest>
#include <QWebEngineView>

#include <gtest/gtest.h>

using namespace nuvaro;
using namespace nuvaro::test;

namespace {

shell::RunnerConfig mailConfig(FakeWebApp& web)
{
    shell::RunnerConfig config;
    config.key = QStringLiteral("mail");
    config.label = QStringLiteral("Mail");
    config.startUrl = web.appUrl(QStringLiteral("/mail"));
    // No host has this identifier, which is what lets the first test expect the HostMissing state.
    config.hostBundleId = QStringLiteral("com.corby.works.nuvarodesktop.nowhere");
    return config;
}

QStringList menuTitles(QMenuBar* bar)
{
    QStringList titles;
    for (QAction* action : bar->actions())
        titles.append(action->text());
    return titles;
}

QStringList itemTitles(QMenuBar* bar, const QString& menu)
{
    QStringList titles;
    for (QAction* action : bar->actions()) {
        // An action without a submenu is passed over, since its menu() is null. A title that is
        // not in the bar gives an empty list.
        if (action->text() == menu && action->menu()) {
            for (QAction* item : action->menu()->actions())
                titles.append(item->text());
        }
    }
    return titles;
}

} // namespace

TEST(RunnerLaunch, WithoutASignInTheWindowWaitsOnThePlaceholder)
{
    FakeWebApp web;
    // The (4) in the title is the count that the badge has to show at the end of the test.
    web.page(QStringLiteral("/mail"), QStringLiteral("<!doctype html><title>(4) Mail</title>"));
    const shell::RunnerConfig config = mailConfig(web);
    shell::setRunnerConfig(config);
    auto delegate = web.makeDelegate();
    delegate->applicationWillFinishLaunching();
    // The parts are installed between the two launch steps, so they are in place when the second
    // one creates or shows the window.
    const dockapps::RunnerParts parts = dockapps::installInRunner(*delegate, config);
    // A page that arrives during the launch is not loaded.
    delegate->openUrls({web.appUrl(QStringLiteral("/mail/elsewhere"))});
    delegate->applicationDidFinishLaunching();

    shell::BrowserWindowController* window = delegate->mainController();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    // No host is installed: the placeholder says so, and nothing loads.
    ASSERT_TRUE(parts.auth->isShowingPlaceholder());
    EXPECT_TRUE(std::holds_alternative<dockapps::RunnerAuthView::HostMissing>(parts.auth->view()->state()));
    EXPECT_TRUE(parts.auth->view()->isVisible());
    // The address handed to openUrls was dropped, not kept back: a pending one could still replace
    // the start page after the sign-in.
    EXPECT_FALSE(delegate->pendingUrl());
    EXPECT_TRUE(window->page()->url().isEmpty());

    // Its menus: no Record menu, no Spatial Mode, and a way to the host.
    EXPECT_FALSE(menuTitles(window->menuBar()).contains(QStringLiteral("Record")));
    // The application menu carries the dock app's label, so it is looked up as Mail.
    EXPECT_TRUE(itemTitles(window->menuBar(), QStringLiteral("Mail")).contains(QStringLiteral("Open Nuvaro Desktop")));
    for (const QString& item : itemTitles(window->menuBar(), QStringLiteral("View")))
        EXPECT_FALSE(item.contains(QStringLiteral("Spatial"))) << item.toStdString();

    // A sign-in arrives: the start page loads in place of the placeholder,
    // and its title's count becomes the badge.
    ASSERT_TRUE(seedSignIn(*delegate, QStringLiteral(R"({"accessToken":"acc","refreshToken":"ref"})")));
    // The stored sign-in is noticed while events run, so the change of view is polled for and not
    // expected at once.
    EXPECT_TRUE(waitFor([&] { return !parts.auth->isShowingPlaceholder(); }));
    ASSERT_TRUE(waitForDocument(window->page(), web.appUrl()));
    // This is the configured start page and not /mail/elsewhere, so the address that came in
    // during the launch has not resurfaced.
    EXPECT_EQ(window->page()->url(), config.startUrl);
    // The count arrives with the page's title, which can come later than its address: "(4) Mail"
    // becomes "4".
    EXPECT_TRUE(waitFor([&] { return parts.badge->shown() == QStringLiteral("4"); }));
}

TEST(RunnerLaunch, AStoredSignInOpensTheStartPageAndUseEmailTheLoginPage)
{
    FakeWebApp web;
    web.page(QStringLiteral("/mail"), QStringLiteral("<!doctype html><title>Mail</title>"));
    web.page(QStringLiteral("/login"), QStringLiteral("<!doctype html><title>Login</title>"));
    shell::RunnerConfig config = mailConfig(web);
    config.startUrl = web.appUrl(QStringLiteral("/mail"));
    // The start page gets a query of its own here, so that the login check below can show it is
    // carried along in full.
    config.startUrl.setQuery(QStringLiteral("box=in&standalone=1"));
    shell::setRunnerConfig(config);
    auto delegate = web.makeDelegate();
    // The sign-in is stored before the launch begins, unlike in the test above, so the launch
    // itself has to find it.
    ASSERT_TRUE(seedSignIn(*delegate, QStringLiteral(R"({"accessToken":"acc","refreshToken":"ref"})")));
    delegate->applicationWillFinishLaunching();
    const dockapps::RunnerParts parts = dockapps::installInRunner(*delegate, config);
    delegate->applicationDidFinishLaunching();
    shell::BrowserWindowController* window = delegate->mainController();
    ASSERT_NE(window, nullptr);
    // There is no wait here: with a stored sign-in the placeholder must already be out of the way
    // when the launch returns.
    EXPECT_FALSE(parts.auth->isShowingPlaceholder());
    ASSERT_TRUE(waitForDocument(window->page(), web.appUrl()));
    EXPECT_EQ(window->page()->url(), config.startUrl);

    parts.auth->useEmail();
    QUrl login = web.appUrl(QStringLiteral("/login"));
    // next holds the start page's path and query in encoded form: /mail?box=in&standalone=1
    // becomes %2Fmail%3Fbox%3Din%26standalone%3D1. The inner & has to be %26, or its standalone
    // would be read as a parameter of the login page, which has one of its own in front.
    login.setQuery(QStringLiteral("standalone=1&next=%2Fmail%3Fbox%3Din%26standalone%3D1"));
    // The login page loads asynchronously, so its address is polled for; on failure the address
    // actually reached is printed.
    EXPECT_TRUE(waitFor([&] { return window->page()->url() == login; })) << window->page()->url().toString().toStdString();
}
