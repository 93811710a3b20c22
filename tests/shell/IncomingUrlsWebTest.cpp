// URLs opened with the application from outside, before and after the
// launch has ended, and a hidden main window coming back.
#include "WebTestSupport.h"

#include "shell/AppDelegate.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace nuvaro;
using namespace nuvaro::test;

namespace {

void servePages(FakeWebApp& web)
{
    for (const QString& path : {QStringLiteral("/"), QStringLiteral("/inbox"), QStringLiteral("/chat"),
                                QStringLiteral("/drive")})
        web.page(path, QStringLiteral("<!doctype html><title>%1</title>").arg(path));
}

} // namespace

TEST(IncomingUrls, RoutedBeforeAndAfterTheLaunch)
{
    FakeWebApp web;
    servePages(web);
    auto delegate = web.makeDelegate();
    QList<QUrl> signInRequests;
    QStringList events; // the host's sign-in reports and the requests' senders, in order
    delegate->setAuthUrlHandler([&](const QUrl& url, const QString& sender) {
        signInRequests.append(url);
        events.append(QStringLiteral("request from ") + sender);
    });
    delegate->setHostSessionObserver([&](const std::optional<QString>& value, const std::optional<QString>& token) {
        events.append(QStringLiteral("session %1 %2").arg(value ? QStringLiteral("in") : QStringLiteral("out"),
                                                           token.value_or(QStringLiteral("-"))));
    });
    delegate->applicationWillFinishLaunching();

    const QUrl inbox = web.appUrl(QStringLiteral("/inbox"));
    const QUrl chat = web.appUrl(QStringLiteral("/chat"));
    const QUrl outside = web.url(QStringLiteral("www.outside.test"), QStringLiteral("/"));
    const QUrl request1(QStringLiteral("NuvaroDesktop://app-auth?app=notes&state=1"));
    const QUrl request2(QStringLiteral("nuvarodesktop://app-auth?app=tasks&state=2"));

    // While launching: pages wait (a later one wins), sign-in requests queue
    // in order, and a list with a sign-in request handles only that.
    delegate->openUrls({outside});
    EXPECT_FALSE(delegate->pendingUrl());
    delegate->openUrls({inbox});
    delegate->openUrls({outside, chat});
    EXPECT_EQ(delegate->pendingUrl(), chat);
    delegate->openUrls({inbox, request1}, QStringLiteral(":1.7"));
    delegate->openUrls({request2});
    EXPECT_EQ(delegate->pendingUrl(), chat);
    EXPECT_EQ(delegate->pendingAuthUrls(), (QList<QUrl>{request1, request2}));
    EXPECT_TRUE(signInRequests.isEmpty());
    EXPECT_FALSE(delegate->mainController());

    // The launch opens the main window on the waiting page, once, and then
    // hands the requests over.
    delegate->applicationDidFinishLaunching();
    shell::BrowserWindowController* main = delegate->mainController();
    ASSERT_TRUE(main);
    ASSERT_TRUE(waitForDocument(main->page(), web.appUrl()));
    EXPECT_EQ(main->page()->url(), chat);
    EXPECT_FALSE(delegate->pendingUrl());
    EXPECT_EQ(signInRequests, (QList<QUrl>{request1, request2}));
    EXPECT_TRUE(delegate->pendingAuthUrls().isEmpty());
    // The host's sign-in first (signed out here), then each request with
    // the connection that sent it.
    EXPECT_EQ(events, (QStringList{QStringLiteral("session out -"), QStringLiteral("request from :1.7"),
                                   QStringLiteral("request from ")}));
    // A sign-in reaches the observer with its access token.
    ASSERT_TRUE(seedSignIn(*delegate, QStringLiteral(R"({"accessToken":"acc-1","refreshToken":"r"})")));
    EXPECT_TRUE(waitFor([&] { return events.contains(QStringLiteral("session in acc-1")); }));

    // Afterwards: at once.
    delegate->openUrls({web.appUrl(QStringLiteral("/drive"))});
    ASSERT_TRUE(waitFor([&] { return main->page()->url() == web.appUrl(QStringLiteral("/drive")); }));
    delegate->openUrls({request1});
    EXPECT_EQ(signInRequests.size(), 3);
    delegate->openUrls({outside, QUrl(QStringLiteral("mailto:a@b.test"))});
    QTest::qWait(300);
    EXPECT_EQ(main->page()->url(), web.appUrl(QStringLiteral("/drive")));
    EXPECT_EQ(delegate->windows().size(), 1);

    // Closing hides the main window; starting the application again brings
    // the same window back without reloading it.
    main->close();
    EXPECT_FALSE(main->isVisible());
    delegate->reopen();
    EXPECT_TRUE(main->isVisible());
    EXPECT_EQ(delegate->mainController(), main);
    EXPECT_EQ(main->page()->url(), web.appUrl(QStringLiteral("/drive")));
}

namespace {

class PlaceholderSignIn : public shell::RunnerSignIn {
public:
    bool emailFallback() const override { return false; }
    bool isShowingPlaceholder() const override { return placeholder; }
    void sessionLost() override {}
    bool placeholder = true;
};

// Runs the test as a dock app, and the tests after it as the application.
struct AsDockApp {
    explicit AsDockApp(shell::RunnerConfig config) { shell::setRunnerConfig(std::move(config)); }
    ~AsDockApp() { shell::setRunnerConfig(std::nullopt); }
};

} // namespace

TEST(IncomingUrls, RoutedInADockApp)
{
    FakeWebApp web;
    servePages(web);
    web.page(QStringLiteral("/invoices"), QStringLiteral("<!doctype html><title>invoices</title>"));
    web.page(QStringLiteral("/invoices/7"), QStringLiteral("<!doctype html><title>7</title>"));
    const AsDockApp dockApp(
        shell::RunnerConfig{QStringLiteral("inv"), QStringLiteral("Invoices"), web.appUrl(QStringLiteral("/invoices"))});
    PlaceholderSignIn signIn;
    auto delegate = web.makeDelegate();
    QList<QUrl> replies;
    QList<QUrl> toHost;
    QList<QUrl> signInRequests;
    delegate->setRunnerReplyHandler([&](const QUrl& url) { replies.append(url); });
    delegate->setOpenInHost([&](const QUrl& url) { toHost.append(url); });
    delegate->setAuthUrlHandler([&](const QUrl& url, const QString&) { signInRequests.append(url); });
    delegate->applicationWillFinishLaunching();

    const QUrl inside = web.appUrl(QStringLiteral("/invoices/7"));
    const QUrl outOfScope = web.appUrl(QStringLiteral("/inbox"));
    const QUrl otherServiceHost = web.url(QStringLiteral("docs.nuvaro.test"), QStringLiteral("/drive"));
    const QUrl reply(QStringLiteral("NuvaroApp-INV://auth?state=1"));
    const QUrl hostRequest(QStringLiteral("nuvarodesktop://app-auth?app=inv"));

    // While launching: its own replies arrive (they alone of a list), pages
    // of the web app outside its scope go to the host application, and
    // everything else is dropped, not kept for later.
    delegate->openUrls({inside, reply});
    delegate->openUrls({hostRequest, outOfScope});
    delegate->openUrls({inside});
    EXPECT_EQ(replies, QList<QUrl>{reply});
    EXPECT_EQ(toHost, QList<QUrl>{outOfScope});
    EXPECT_TRUE(signInRequests.isEmpty());
    EXPECT_FALSE(delegate->pendingUrl());
    EXPECT_TRUE(delegate->pendingAuthUrls().isEmpty());

    delegate->applicationDidFinishLaunching();
    shell::BrowserWindowController* main = delegate->mainController();
    ASSERT_TRUE(main);
    ASSERT_TRUE(waitForDocument(main->page(), web.appUrl()));
    EXPECT_EQ(main->page()->url(), web.appUrl(QStringLiteral("/invoices")));

    // Launched, but without a sign-in, or while its placeholder shows: the
    // page stays. Afterwards a page in scope loads, and so does one of
    // another of the service's hosts (only the web app's host has a scope).
    delegate->openUrls({inside});
    delegate->setRunnerSignIn(&signIn);
    delegate->openUrls({inside});
    QTest::qWait(300);
    EXPECT_EQ(main->page()->url(), web.appUrl(QStringLiteral("/invoices")));
    signIn.placeholder = false;
    delegate->openUrls({QUrl(QStringLiteral("https://www.outside.test/")), inside});
    EXPECT_TRUE(waitFor([&] { return main->page()->url() == inside; }));
    delegate->openUrls({otherServiceHost});
    EXPECT_TRUE(waitFor([&] { return main->page()->url() == otherServiceHost; }));
    EXPECT_EQ(toHost, QList<QUrl>{outOfScope});
    EXPECT_EQ(delegate->windows().size(), 1);
}
