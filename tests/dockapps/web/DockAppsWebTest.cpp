// The host's "nuvaroApps" bridge in real web views: what a page of the web
// app and one of its frames hear, and a dock app made from a page's request
// from the sheet to its launch.
#include "dockapps/DockAppsHost.h"
#include "dockapps/DockAppsPaths.h"
#include "dockapps/manager/ManagerWorld.h"
#include "platform/desktop/AppBundle.h"
#include "platform/desktop/DesktopEntry.h"
#include "shell/BrowserWindowController.h"
#include "shell/WebTestSupport.h"
#include "support/TestEnvironment.h"

#include <QAbstractButton>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTest>
#include <QWebEngineView>

#include <gtest/gtest.h>

using namespace nuvaro;
using namespace nuvaro::test;

namespace {

// A page that asks `body` of the bridge once loaded and keeps the answer
// as JSON text in window.answer (and in the parent's frameAnswer when it is
// a frame).
QString askingPage(const QString& body, const QString& extra = {})
{
    // One arg() call replaces %1 and %2 in a single pass, so a percent sequence inside body is
    // never taken for a placeholder. A rejected promise also fills window.answer, with text that
    // is not JSON, so a waiting test goes on to a failed comparison instead of running into its
    // timeout. Only a resolved answer is copied to the parent.
    return QStringLiteral("<!doctype html><title>ask</title><script>"
                          "window.webkit.messageHandlers.nuvaroApps.postMessage(%1).then("
                          "function (r) { window.answer = JSON.stringify(r);"
                          "  if (parent !== window) parent.frameAnswer = window.answer; },"
                          "function (e) { window.answer = 'rejected ' + e; });"
                          "</script>%2")
        .arg(body, extra);
}

QString answerOf(QWebEnginePage* page, const char* name)
{
    // The || '' turns a variable that is not set yet into an empty string, which waitForAnswer
    // reads as "no answer so far".
    return runScript(page, QStringLiteral("window.%1 || ''").arg(QLatin1String(name))).toString();
}

QJsonObject answerObject(QWebEnginePage* page, const char* name)
{
    // Text that is not a JSON object, such as "rejected ..." or nothing at all, parses to an empty
    // object and so cannot equal a non-empty expected answer.
    return QJsonDocument::fromJson(answerOf(page, name).toUtf8()).object();
}

bool waitForAnswer(QWebEnginePage* page, const char* name)
{
    // Each poll runs a small script in the page, so the page must still be alive while this waits.
    return waitFor([&] { return !answerOf(page, name).isEmpty(); }, std::chrono::seconds(30));
}

QAbstractButton* buttonNamed(QMessageBox* box, const QString& text)
{
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == text)
            return button;
    }
    // Callers must check for null before they click: a button with another caption is not found,
    // as the whole text has to match.
    return nullptr;
}

} // namespace

TEST(DockAppsWeb, TheMainFrameIsAnsweredAndAFrameIsRefused)
{
    FakeWebApp web;
    // The frame is served by the same fake app as the page around it, so it may write to
    // parent.frameAnswer, and its refusal comes from being a frame and not from a foreign origin.
    web.page(QStringLiteral("/frame"), askingPage(QStringLiteral("{v: 1, op: 'capabilities'}")));
    web.page(QStringLiteral("/"), askingPage(QStringLiteral("{v: 1, op: 'capabilities'}"),
                                             QStringLiteral("<iframe src='/frame'></iframe>")));
    auto delegate = web.makeDelegate();
    delegate->applicationWillFinishLaunching();
    // The bridge goes in before the window is shown, because the page posts its request as soon as
    // its script runs.
    dockapps::installInHost(*delegate);
    QWebEnginePage* page = delegate->showMainWindow(web.appUrl())->webView()->page();
    ASSERT_TRUE(waitForAnswer(page, "answer"));
    // Comparing parsed objects leaves the order of the keys out of the test.
    EXPECT_EQ(answerObject(page, "answer"), QJsonDocument::fromJson(R"({"v":1,"pin":true,"pinned":[]})").object());
    ASSERT_TRUE(waitForAnswer(page, "frameAnswer"));
    // A refusal is a resolved answer with ok set to false, not a rejected promise; otherwise
    // frameAnswer would stay unset and the wait above would fail.
    EXPECT_EQ(answerObject(page, "frameAnswer"), QJsonDocument::fromJson(R"({"ok":false,"error":"forbidden"})").object());
}

TEST(DockAppsWeb, APageAsksForADockAppAndGetsItPinnedAndLaunched)
{
    // The host bundle, favourites and launch reports of the manager's tests;
    // then the fake web app, whose address the deployment takes.
    ManagerWorld world;
    FakeWebApp web;
    const QString icon = ManagerWorld::iconPng(512, Qt::darkGreen);
    // The icon is put into the request first, and the finished request then becomes the body of
    // askingPage.
    web.page(QStringLiteral("/"),
             askingPage(QStringLiteral("{v: 1, op: 'pin', key: 'mail', label: 'Mail', startPath: '/mail', "
                                       "iconPng: '%1'}")
                            .arg(icon)));
    auto delegate = web.makeDelegate();
    delegate->applicationWillFinishLaunching();
    dockapps::DockApps& apps = dockapps::installInHost(*delegate, world.environment());
    // The location check is answered with yes, so the outcome does not hang on where the test's
    // host bundle lies.
    apps.hostLocationCheck = [] { return true; };
    shell::BrowserWindowController* window = delegate->showMainWindow(web.appUrl());

    QMessageBox* sheet = nullptr;
    // The box appears only once the page has loaded and its request has come through, so it is
    // polled for; the assertion also guarantees that sheet is set from here on.
    ASSERT_TRUE(waitFor([&] { return (sheet = window->findChild<QMessageBox*>()) != nullptr; },
                        std::chrono::seconds(30)));
    EXPECT_EQ(sheet->text(), QStringLiteral("Add Mail to the dock?"));
    QAbstractButton* keep = buttonNamed(sheet, QStringLiteral("Keep in Dock"));
    ASSERT_NE(keep, nullptr);
    keep->click();

    QWebEnginePage* page = window->webView()->page();
    ASSERT_TRUE(waitForAnswer(page, "answer"));
    EXPECT_EQ(answerObject(page, "answer"), QJsonDocument::fromJson(R"({"ok":true,"status":"created"})").object());

    const QString id = QStringLiteral("com.corby.works.nuvarodesktop.app.mail");
    // The bundle is named after the label (Mail), while the identifier and the registry use the
    // key (mail).
    const QString bundle = dockapps::paths::folder() + QStringLiteral("/Mail.app");
    // A bundle that cannot be read falls back to an empty object, so the check fails without a
    // crash. The page's startPath /mail is expected to come back as the full address with
    // ?standalone=1 added.
    EXPECT_EQ(platform::bundles::infoOf(bundle).value_or(QJsonObject()).value(QLatin1String("NuvaroAppStartURL")),
              web.appUrl(QStringLiteral("/mail")).toString() + QStringLiteral("?standalone=1"));
    const QString entry = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation) + QLatin1Char('/')
                          + id + QStringLiteral(".desktop");
    EXPECT_EQ(platform::desktopEntryKeys(fileContents(entry)).value(QStringLiteral("X-Nuvaro-AppKey")),
              QStringLiteral("mail"));
    EXPECT_TRUE(apps.registry().entry(QStringLiteral("mail")).has_value());
    EXPECT_TRUE(waitFor([&] { return world.favourites().contains(id + QStringLiteral(".desktop")); }));
    ASSERT_TRUE(world.waitForLaunches(1));
    const QString launched = world.launchReports().at(0).section(QLatin1Char('\t'), 0, 0);
    // The first tab-separated field of the report is compared with the bundle's path after links
    // are resolved; the added slash keeps a sibling whose name merely begins with Mail.app from
    // matching.
    EXPECT_TRUE(launched.startsWith(QFileInfo(bundle).canonicalFilePath() + QLatin1Char('/'))) << launched.toStdString();
}
