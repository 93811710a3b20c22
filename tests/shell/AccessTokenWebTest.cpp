// The access token: the main window's page first, the keychain copy second.
#include "WebTestSupport.h"

#include "shell/AppDelegate.h"
#include "shell/BrowserWindowController.h"

#include <QWebEngineView>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

using namespace nuvaro;
using namespace nuvaro::test;

namespace {

std::optional<QString> token(shell::AppDelegate& delegate) { return QCoro::waitFor(delegate.accessToken()); }

// Writes the page's stored sign-in from the application world, where the
// sign-in script does not watch, so the keychain copy keeps its value.
void setPageSignIn(QWebEnginePage* page, const QString& valueExpression)
{
    runScript(page,
              QStringLiteral("(function () { var v = %1; if (v === null) localStorage.removeItem('nuvaro_auth_tokens');"
                             " else localStorage.setItem('nuvaro_auth_tokens', v); })()")
                  .arg(valueExpression),
              1);
}

} // namespace

TEST(AccessTokenWeb, AsksTheWebAppPageFirstThenTheKeychain)
{
    FakeWebApp web;
    web.page(QStringLiteral("/"), QStringLiteral("<!doctype html><title>Nuvaro Web</title>"));
    web.page(QStringLiteral("/share"), QStringLiteral("<!doctype html><title>Share</title>"));
    auto delegate = web.makeDelegate();
    delegate->applicationWillFinishLaunching();

    // No window and no sign-in; then no window with a keychain copy.
    EXPECT_EQ(token(*delegate), std::nullopt);
    ASSERT_TRUE(seedSignIn(*delegate, QStringLiteral(R"({"accessToken":"keychain-token"})")));
    EXPECT_EQ(token(*delegate), QStringLiteral("keychain-token"));

    shell::BrowserWindowController* window = delegate->showMainWindow(web.appUrl());
    QWebEnginePage* page = window->webView()->page();
    ASSERT_TRUE(waitForDocument(page, web.appUrl()));

    setPageSignIn(page, QStringLiteral("JSON.stringify({accessToken: 'page-token'})"));
    EXPECT_EQ(token(*delegate), QStringLiteral("page-token"));

    for (const QString& unusable : {QStringLiteral("null"), QStringLiteral("'not json'"),
                                    QStringLiteral("JSON.stringify({accessToken: ''})"),
                                    QStringLiteral("JSON.stringify({accessToken: 42})")}) {
        setPageSignIn(page, unusable);
        EXPECT_EQ(token(*delegate), QStringLiteral("keychain-token")) << unusable.toStdString();
    }

    // Another host in the main window is not asked.
    setPageSignIn(page, QStringLiteral("JSON.stringify({accessToken: 'page-token'})"));
    ASSERT_TRUE(loadAndWait(page, web.url(QStringLiteral("share.nuvaro.test"), QStringLiteral("/share"))));
    runScript(page, QStringLiteral("localStorage.setItem('nuvaro_auth_tokens', JSON.stringify({accessToken: 'share-token'}))"));
    EXPECT_EQ(token(*delegate), QStringLiteral("keychain-token"));

    // Back on the web app, whose page reports its stored sign-in as it
    // loads; then the main window closes for real.
    ASSERT_TRUE(loadAndWait(page, web.appUrl()));
    ASSERT_TRUE(waitFor([&] { return delegate->sessionPersistence()->storedAccessToken() == "page-token"; }));
    setPageSignIn(page, QStringLiteral("JSON.stringify({accessToken: 'newer-page-token'})"));
    EXPECT_EQ(token(*delegate), QStringLiteral("newer-page-token"));
    window->setHidesOnClose(false);
    window->close();
    EXPECT_EQ(delegate->mainController(), nullptr);
    EXPECT_EQ(token(*delegate), QStringLiteral("page-token"));
}
