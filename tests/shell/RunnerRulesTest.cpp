// Dock-app scope and the runner's interception of navigations.
#include "QtPrinters.h"
#include "WebTestSupport.h"

#include "shell/AppDelegate.h"
#include "shell/AppGlobals.h"
#include "shell/RunnerConfig.h"

#include <gtest/gtest.h>

using namespace nuvaro;
using namespace nuvaro::shell;

namespace {

// Builds the config both tests share. The start address is a parameter because scope is derived
// from it, so a test can also try a start page at the root or one that ends in a slash.
RunnerConfig invoices(const char* start = "https://app.nuvaro.test/invoices")
{
    return RunnerConfig{QStringLiteral("inv"), QStringLiteral("Invoices"), QUrl(QString::fromLatin1(start))};
}

// A sign-in whose answers the test sets through plain fields. sessionLost() just counts, which
// lets a test tell a restarted sign-in from a navigation that was merely stopped.
class FakeRunnerSignIn : public RunnerSignIn {
public:
    bool emailFallback() const override { return email; }
    bool isShowingPlaceholder() const override { return placeholder; }
    void sessionLost() override { ++lost; }
    bool email = false;
    bool placeholder = false;
    int lost = 0;
};

} // namespace

TEST(RunnerRules, Scope)
{
    // Set before the config is built and queried, so that the web app's address agrees with the
    // host in the table.
    qputenv("NUVARO_WEB_APP_URL", "https://app.nuvaro.test/");
    const RunnerConfig config = invoices();
    // Scope is the start path or anything below it, cut at a slash, plus /login and /auth on the
    // same host. So /invoices/42 is inside and /invoicesX is not. Dot segments are resolved first:
    // /invoices/a/../7 becomes /invoices/7 and stays inside, while /invoices/../contacts becomes
    // /contacts and falls outside.
    const struct {
        const char* url;
        bool inScope;
    } cases[] = {
        {"https://app.nuvaro.test/invoices", true},
        {"https://app.nuvaro.test/invoices/", true},
        {"https://app.nuvaro.test/invoices/42?tab=pdf", true},
        {"https://APP.NUVARO.TEST/invoices/42", true},
        {"http://app.nuvaro.test/invoices", true}, // the scheme plays no part
        {"https://app.nuvaro.test/invoicesX", false},
        {"https://app.nuvaro.test/contacts", false},
        {"https://app.nuvaro.test/", false},
        {"https://app.nuvaro.test", false},
        {"https://app.nuvaro.test/login", true},
        {"https://app.nuvaro.test/login/sso", true},
        {"https://app.nuvaro.test/loginx", false},
        {"https://app.nuvaro.test/auth", true},
        {"https://app.nuvaro.test/auth/callback", true},
        {"https://app.nuvaro.test/authority", false},
        {"https://docs.nuvaro.test/invoices", false},
        {"mailto:a@b.test", false},
        // Dot segments count as the browser resolves them, encoded or not.
        {"https://app.nuvaro.test/invoices/../contacts", false},
        {"https://app.nuvaro.test/invoices/%2e%2e/contacts", false},
        {"https://app.nuvaro.test/invoices/%2E%2E/contacts", false},
        {"https://app.nuvaro.test/invoices/.%2e/contacts", false},
        {"https://app.nuvaro.test/invoices%2f..%2fcontacts", false},
        {"https://app.nuvaro.test/invoices/..", false},
        {"https://app.nuvaro.test/login/../contacts", false},
        {"https://app.nuvaro.test/invoices/./7", true},
        {"https://app.nuvaro.test/invoices/a/../7", true},
        {"https://app.nuvaro.test/contacts/../invoices/7", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(config.isInScope(QUrl(QString::fromLatin1(c.url))), c.inScope) << c.url;

    // A start page at the root, or with a trailing slash.
    EXPECT_TRUE(invoices("https://app.nuvaro.test").isInScope(QUrl(QStringLiteral("https://app.nuvaro.test/x"))));
    // The slash at the end of the start path must neither shut out pages below it nor loosen the
    // match: /a/b is inside, /ab is not.
    EXPECT_TRUE(invoices("https://app.nuvaro.test/a/").isInScope(QUrl(QStringLiteral("https://app.nuvaro.test/a/b"))));
    EXPECT_FALSE(invoices("https://app.nuvaro.test/a/").isInScope(QUrl(QStringLiteral("https://app.nuvaro.test/ab"))));

    // This check gets a bare path, without a host, and matches from its beginning, so /x/login
    // fails. An empty path is no login page.
    for (const auto& [path, login] : {std::pair{"/login", true}, std::pair{"/login/", true},
                                      std::pair{"/login/reset", true}, std::pair{"/logins", false},
                                      std::pair{"/", false}, std::pair{"", false}, std::pair{"/x/login", false}})
        EXPECT_EQ(RunnerConfig::isLoginPath(QString::fromLatin1(path)), login) << path;
    EXPECT_EQ(config.scheme(), QStringLiteral("nuvaroapp-inv"));
}

TEST(RunnerRules, InterceptionInADockApp)
{
    test::FakeWebApp web; // the web app's host: app.nuvaro.test
    auto delegate = web.makeDelegate();
    const QUrl login = web.appUrl(QStringLiteral("/login"));
    const QUrl inside = web.appUrl(QStringLiteral("/invoices/7"));
    const QUrl outside = web.appUrl(QStringLiteral("/contacts"));

    // The normal application never intercepts.
    EXPECT_FALSE(delegate->runnerIntercepts(login, true));
    EXPECT_FALSE(delegate->runnerIntercepts(outside, true));

    // The runner config is global state. The checks for the normal application have to run before
    // this call, and the test clears the config again at its end.
    setRunnerConfig(invoices());
    EXPECT_EQ(appDisplayName(), QStringLiteral("Invoices"));
    EXPECT_EQ(homeUrl(), QUrl(QStringLiteral("https://app.nuvaro.test/invoices")));
    // Without the runner's sign-in nothing is intercepted either.
    EXPECT_FALSE(delegate->runnerIntercepts(login, true));

    FakeRunnerSignIn signIn;
    QList<QUrl> toHost;
    delegate->setRunnerSignIn(&signIn);
    delegate->setOpenInHost([&](const QUrl& url) { toHost.append(url); });

    EXPECT_FALSE(delegate->runnerIntercepts(inside, true));
    EXPECT_FALSE(delegate->runnerIntercepts(outside, false)); // not a link
    // A link out of scope but still on the web app's host is stopped here and handed to the host
    // callback, once.
    EXPECT_TRUE(delegate->runnerIntercepts(outside, true));
    EXPECT_EQ(toHost, QList<QUrl>{outside});
    // Interception minds the scheme although scope does not: the same /contacts link is left alone
    // over http.
    QUrl plain = outside;
    plain.setScheme(QStringLiteral("http"));
    EXPECT_FALSE(delegate->runnerIntercepts(plain, true));
    EXPECT_FALSE(delegate->runnerIntercepts(web.url(QStringLiteral("docs.nuvaro.test"), QStringLiteral("/x")), true));

    // A login page restarts the sign-in, is swallowed while the placeholder
    // shows, and loads normally in the e-mail fall-back.
    EXPECT_TRUE(delegate->runnerIntercepts(login, false));
    // The call passed false, so a login page is caught even when the navigation is not a link,
    // unlike the out-of-scope page above.
    EXPECT_EQ(signIn.lost, 1);
    signIn.placeholder = true;
    EXPECT_TRUE(delegate->runnerIntercepts(login, true));
    // True with the count still at 1 means the navigation was stopped without a second restart.
    EXPECT_EQ(signIn.lost, 1);
    signIn.placeholder = false;
    signIn.email = true;
    EXPECT_FALSE(delegate->runnerIntercepts(login, true));
    EXPECT_EQ(signIn.lost, 1);
    // Still the one /contacts link: neither the login pages nor the links left alone reached the
    // host callback.
    EXPECT_EQ(toHost.size(), 1);

    // The main window arriving on a login page restarts the sign-in too,
    // under the same conditions; other windows and pages do not.
    signIn.email = false;
    BrowserWindowController* main = delegate->showMainWindow(QUrl(QStringLiteral("about:blank")));
    BrowserWindowController* other =
        delegate->openWindow(delegate->makeConfiguration(), true, PopupFeatures{.width = 500, .height = 500, .userInitiated = false, .openerOrigin = {}});
    // Called directly, so no page has to load. The count goes from 1 to 2.
    delegate->pageURLChanged(main, login);
    EXPECT_EQ(signIn.lost, 2);
    delegate->pageURLChanged(other, login);
    delegate->pageURLChanged(main, inside);
    // The path alone does not make a login page; it has to be on the web app's host.
    delegate->pageURLChanged(main, web.url(QStringLiteral("docs.nuvaro.test"), QStringLiteral("/login")));
    signIn.placeholder = true;
    delegate->pageURLChanged(main, login);
    signIn.placeholder = false;
    signIn.email = true;
    delegate->pageURLChanged(main, login);
    // None of the five calls since the last check may count: the other window, an ordinary page,
    // another host, the placeholder and the e-mail fall-back.
    EXPECT_EQ(signIn.lost, 2);

    // A login page reached through dot segments is a login page all the
    // same, for links and for the main window's own navigation.
    signIn.email = false;
    for (const char* path : {"/invoices/../login", "/invoices/%2e%2e/login/sso"}) {
        QUrl dotted = web.appUrl(QString());
        // Tolerant mode reads %2e as an encoded dot. The default mode takes the text as already
        // decoded and would turn the percent sign itself into %25.
        dotted.setPath(QString::fromLatin1(path), QUrl::TolerantMode);
        const int before = signIn.lost;
        EXPECT_TRUE(delegate->runnerIntercepts(dotted, true)) << path;
        delegate->pageURLChanged(main, dotted);
        // One restart comes from the intercepted link and one from the main window's change of
        // address, so the count goes from 2 to 4 and then to 6.
        EXPECT_EQ(signIn.lost, before + 2) << path;
    }
    // These paths begin with /invoices but count as login pages, so they are not passed to the
    // host either.
    EXPECT_EQ(toHost.size(), 1);

    // signIn is declared after the delegate and so is destroyed before it; this keeps the delegate
    // from holding a dangling pointer.
    delegate->setRunnerSignIn(nullptr);
    // Puts the process back to the normal application, so that later tests do not inherit the dock
    // app's config.
    setRunnerConfig(std::nullopt);
}
