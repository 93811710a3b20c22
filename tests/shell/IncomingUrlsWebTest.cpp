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
    delegate->setAuthUrlHandler([&](const QUrl& url) { signInRequests.append(url); });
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
    delegate->openUrls({inbox, request1});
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
