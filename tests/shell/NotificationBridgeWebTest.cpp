// Web notifications from the web app's pages to the desktop's notification
// server (the session's dunst) and back: showing, replacing by tag, closing,
// cut texts, clicks, the permission, and messages the bridge refuses.
#include "WebTestSupport.h"

#include "platform/desktop/DesktopNotifications.h"
#include "shell/AppDelegate.h"
#include "shell/NotificationBridge.h"
#include "support/BareSessionBus.h"
#include "support/DunstControl.h"
#include "support/NotificationServerTurn.h"

#include <QPointer>
#include <QRegularExpression>
#include <QTest>
#include <QWebEngineView>
#include <gtest/gtest.h>

using namespace nuvaro;
using namespace nuvaro::test;
using shell::NotificationBridge;

namespace {

// Page helpers: make(label, title, options) constructs a notification and
// records its events as "label:type"; ask(label, body) posts to the handler
// and records the answer.
const QString kHelpers = QStringLiteral(R"(<script>
window.events = []; window.notes = {}; window.answers = {};
window.make = function (label, title, options) {
  var n = new Notification(title, options);
  notes[label] = n;
  ['show', 'close', 'error', 'click'].forEach(function (type) {
    n.addEventListener(type, function () { events.push(label + ':' + type); });
  });
  return true;
};
window.ask = function (label, body) {
  var handler = window.webkit.messageHandlers.nuvaroNotify;
  handler.postMessage(body).then(function (v) { answers[label] = 'ok:' + JSON.stringify(v); },
                                 function (e) { answers[label] = 'error:' + e.message; });
  return true;
};
</script>)");

QString pageHtml(const QString& title, const QString& extra = QString())
{
    return QStringLiteral("<!doctype html><html><head><title>%1</title>").arg(title) + kHelpers
           + QStringLiteral("</head><body><h1>%1</h1>%2</body></html>").arg(title, extra);
}

struct Launched {
    std::unique_ptr<shell::AppDelegate> delegate;
    shell::BrowserWindowController* main = nullptr;
};

// The application launched on the web app's home, once the bridge knows its
// permission (so the pages start with it).
Launched launch(FakeWebApp& web, const QString& expectedPermission = QStringLiteral("granted"))
{
    for (const QString& path : {QStringLiteral("/"), QStringLiteral("/inbox"), QStringLiteral("/chat"),
                                QStringLiteral("/chat/42")})
        web.page(path, pageHtml(path));
    Launched app;
    app.delegate = web.makeDelegate();
    app.delegate->applicationWillFinishLaunching();
    EXPECT_TRUE(waitFor([&] { return app.delegate->notifications()->permission() == expectedPermission; }));
    app.delegate->applicationDidFinishLaunching();
    app.main = app.delegate->mainController();
    EXPECT_TRUE(app.main);
    if (app.main) {
        EXPECT_TRUE(waitForDocument(app.main->page(), web.appUrl()));
    }
    return app;
}

bool hasEvent(QWebEnginePage* page, const QString& event)
{
    return runScript(page, QStringLiteral("events.indexOf('%1') >= 0").arg(event)).toBool();
}

QString answer(QWebEnginePage* page, const QString& label)
{
    QString value;
    waitFor([&] {
        value = runScript(page, QStringLiteral("answers['%1'] || ''").arg(label)).toString();
        return !value.isEmpty();
    });
    return value;
}

// Tests that show notifications take turns on the session's one server and
// start when it shows nothing (dunstctl clicks by position).
class NotificationBridgeWeb : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(turn_.held());
        ASSERT_TRUE(QTest::qWaitFor([] { return displayedCount() == 0; }, 30000)) << displayedCount();
    }
    void TearDown() override { dunstctl({QStringLiteral("close-all")}); }

    // Clicks as dunst's "do_action, close_current" does: `dunstctl action`
    // runs the default action only and leaves the bubble up until its
    // timeout, which stretches under load; the bubble closes here so that
    // the next notification is counted alone.
    static bool click()
    {
        return dunstctl({QStringLiteral("action"), QStringLiteral("0")})
               && dunstctl({QStringLiteral("close")});
    }

    NotificationServerTurn turn_;
};

} // namespace

TEST(NotificationBridgeRules, IdentifiersCutTheTag)
{
    EXPECT_EQ(NotificationBridge::identifierFor(QStringLiteral("app.nuvaro.test"), QStringLiteral("call")),
              QStringLiteral("nuvaro-app.nuvaro.test-call"));
    EXPECT_EQ(NotificationBridge::identifierFor(QStringLiteral("h"), QString(200, u'x')),
              QStringLiteral("nuvaro-h-") + QString(128, u'x'));
    const QString a = NotificationBridge::identifierFor(QStringLiteral("h"), QString());
    const QString b = NotificationBridge::identifierFor(QStringLiteral("h"), QString());
    EXPECT_NE(a, b);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^nuvaro-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(a)
                    .hasMatch())
        << a.toStdString();
}

TEST(NotificationBridgeRules, KeepsOnlyHttpsLinksOnTheSendersHost)
{
    const QString host = QStringLiteral("app.nuvaro.test");
    const struct {
        const char* url;
        bool kept;
    } cases[] = {
        {"https://app.nuvaro.test/chat/42", true},
        {"https://APP.nuvaro.test/chat", true},
        {"https://app.nuvaro.test:8443/x", true},
        {"http://app.nuvaro.test/chat", false},
        {"https://meet.nuvaro.test/call", false},
        {"https://app.nuvaro.test.outside.test/", false},
        {"javascript:alert(1)", false},
        {"", false},
        {"https://", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NotificationBridge::clickUrl(QString::fromUtf8(c.url), host).has_value(), c.kept) << c.url;
}

TEST_F(NotificationBridgeWeb, ShowsReplacesByTagClosesAndCutsTexts)
{
    FakeWebApp web;
    Launched app = launch(web);
    ASSERT_TRUE(app.main);
    QWebEnginePage* page = app.main->page();
    NotificationBridge* bridge = app.delegate->notifications();
    EXPECT_EQ(runScript(page, QStringLiteral("Notification.permission")).toString(), QStringLiteral("granted"));

    runScript(page, QStringLiteral("make('a', 'Meeting', {tag: 'call', body: 'first'})"));
    ASSERT_TRUE(waitFor([&] { return hasEvent(page, QStringLiteral("a:show")); }));
    ASSERT_TRUE(waitFor([] { return displayedCount() == 1; }));

    // The same tag from the same host replaces it; the first page object
    // hears that it closed.
    runScript(page, QStringLiteral("make('b', 'Meeting moved', {tag: 'call'})"));
    ASSERT_TRUE(waitFor([&] { return hasEvent(page, QStringLiteral("b:show")); }));
    ASSERT_TRUE(waitFor([&] { return hasEvent(page, QStringLiteral("a:close")); }));
    EXPECT_EQ(displayedCount(), 1);
    EXPECT_EQ(bridge->ownedIdentifiers(), QStringList{QStringLiteral("nuvaro-app.nuvaro.test-call")});

    // Without a tag each one stays; long texts are cut, the page keeps them.
    runScript(page, QStringLiteral("make('c', 'T'.repeat(300), {body: 'B'.repeat(5000)}); make('d', 'Untagged')"));
    ASSERT_TRUE(waitFor([&] { return hasEvent(page, QStringLiteral("c:show")) && hasEvent(page, QStringLiteral("d:show")); }));
    EXPECT_TRUE(waitFor([] { return displayedCount() == 3; }));
    EXPECT_EQ(bridge->ownedIdentifiers().size(), 3);
    EXPECT_EQ(runScript(page, QStringLiteral("notes.c.title.length")).toInt(), 300);

    // The page closes one: gone from the desktop and from the owners.
    runScript(page, QStringLiteral("notes.c.close(); notes.c.close()"));
    EXPECT_TRUE(hasEvent(page, QStringLiteral("c:close")));
    EXPECT_TRUE(waitFor([] { return displayedCount() == 2; }));
    EXPECT_EQ(bridge->ownedIdentifiers().size(), 2);
    const QJsonObject entry = dunstHistoryEntry(QString(256, u'T'));
    ASSERT_FALSE(entry.isEmpty());
    EXPECT_EQ(dunstField(entry, "body"), QString(2048, u'B'));
    EXPECT_EQ(dunstField(entry, "appname"), QStringLiteral("Nuvaro Desktop"));

    // The constructor's own error.
    EXPECT_EQ(runScript(page, QStringLiteral("try { new Notification(); 'made' } catch (e) { e.name + ': ' + e.message }"))
                  .toString(),
              QStringLiteral("TypeError: Failed to construct 'Notification': 1 argument required."));
}

TEST_F(NotificationBridgeWeb, ClickReachesTheLivePageOrOpensItsLinkOnceThePageIsGone)
{
    FakeWebApp web;
    Launched app = launch(web);
    ASSERT_TRUE(app.main);
    QWebEnginePage* mainPage = app.main->page();

    // The page still lives: its window comes back and the page hears the
    // click; nothing is loaded.
    runScript(mainPage, QStringLiteral("make('k', 'Click me', {data: {url: '%1'}})")
                            .arg(web.appUrl(QStringLiteral("/inbox")).toString()));
    ASSERT_TRUE(waitFor([&] { return hasEvent(mainPage, QStringLiteral("k:show")); }));
    ASSERT_TRUE(waitFor([] { return displayedCount() == 1; }));
    app.main->close();
    ASSERT_FALSE(app.main->isVisible());
    ASSERT_TRUE(click());
    ASSERT_TRUE(waitFor([&] { return hasEvent(mainPage, QStringLiteral("k:click")); }));
    EXPECT_TRUE(app.main->isVisible());
    EXPECT_EQ(mainPage->url(), web.appUrl());
    EXPECT_TRUE(app.delegate->notifications()->ownedIdentifiers().isEmpty());
    ASSERT_TRUE(waitFor([] { return displayedCount() == 0; }));

    // Notifications of a second window whose page then closes: a click opens
    // the stored link in the main window, when it is https on the sender's
    // host; otherwise it only shows the main window.
    const struct {
        QString link;
        QUrl expected;
    } cases[] = {
        {web.appUrl(QStringLiteral("/chat/42")).toString(), web.appUrl(QStringLiteral("/chat/42"))},
        {web.url(QStringLiteral("www.outside.test"), QStringLiteral("/chat")).toString(), web.appUrl(QStringLiteral("/chat/42"))},
        {QStringLiteral("http://app.nuvaro.test/inbox"), web.appUrl(QStringLiteral("/chat/42"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link.toStdString());
        QPointer<shell::BrowserWindowController> other =
            app.delegate->openWindow(app.delegate->makeConfiguration(), false, std::nullopt);
        other->page()->loadDocument(web.appUrl(QStringLiteral("/chat")));
        ASSERT_TRUE(waitForDocument(other->page(), web.appUrl()));
        runScript(other->page(), QStringLiteral("make('m', 'New message', {data: {url: '%1'}})").arg(c.link));
        ASSERT_TRUE(waitFor([&] { return hasEvent(other->page(), QStringLiteral("m:show")); }));
        ASSERT_TRUE(waitFor([] { return displayedCount() == 1; }));
        other->close();
        ASSERT_TRUE(waitFor([&] { return other.isNull(); }));
        app.main->close();

        ASSERT_TRUE(click());
        ASSERT_TRUE(waitFor([&] { return app.main->isVisible(); }));
        ASSERT_TRUE(waitFor([&] { return mainPage->url() == c.expected; }));
        ASSERT_TRUE(waitFor([] { return displayedCount() == 0; }));
    }
}

TEST_F(NotificationBridgeWeb, TheApplicationsOwnNotificationsGoToTheirHookNotToPages)
{
    FakeWebApp web;
    web.page(QStringLiteral("/storage"), pageHtml(QStringLiteral("/storage")));
    Launched app = launch(web);
    ASSERT_TRUE(app.main);
    QWebEnginePage* mainPage = app.main->page();
    // As the storage status answers: its own notification opens the storage
    // page, any other is not its business.
    QStringList responses;
    const QString storageFull = QStringLiteral("nuvaro-storage-full");
    app.delegate->notifications()->setOnOwnResponse([&](const QString& identifier, const QString& action) {
        responses.append(identifier + QLatin1Char(':') + action);
        if (identifier != storageFull)
            return false;
        app.delegate->openStoragePage();
        return true;
    });

    // A page's notification still reaches its page.
    runScript(mainPage, QStringLiteral("make('w', 'From the page')"));
    ASSERT_TRUE(waitFor([&] { return hasEvent(mainPage, QStringLiteral("w:show")); }));
    ASSERT_TRUE(waitFor([] { return displayedCount() == 1; }));
    ASSERT_TRUE(click());
    ASSERT_TRUE(waitFor([&] { return hasEvent(mainPage, QStringLiteral("w:click")); }));
    ASSERT_EQ(responses.size(), 1);
    ASSERT_TRUE(waitFor([] { return displayedCount() == 0; }));

    // The application's own: the storage page opens in the (hidden) main
    // window.
    platform::Notification full;
    full.identifier = storageFull;
    full.title = QStringLiteral("Your Nuvaro storage is full");
    full.actions = {{QStringLiteral("default"), QStringLiteral("Open")},
                    {QStringLiteral("nuvaro.get-more-storage"), QStringLiteral("Get More Storage")}};
    ASSERT_TRUE(QCoro::waitFor(app.delegate->notifications()->center()->notify(full)).ok());
    ASSERT_TRUE(waitFor([] { return displayedCount() == 1; }));
    app.main->close();
    ASSERT_TRUE(click());
    ASSERT_TRUE(waitFor([&] { return mainPage->url() == shell::AppDelegate::storagePageUrl(); }));
    EXPECT_TRUE(app.main->isVisible());
    EXPECT_EQ(responses.last(), storageFull + QStringLiteral(":default"));
    EXPECT_EQ(shell::AppDelegate::storagePageUrl(), web.appUrl(QStringLiteral("/storage")));
}

TEST(NotificationBridgeRefusals, OtherFramesHostsOpsAndAGoneBridgeAreRefused)
{
    FakeWebApp web;
    // The engine's own permission prompt is never the answer: in a frame,
    // which keeps the engine's Notification, it stays denied.
    web.page(QStringLiteral("/child"), QStringLiteral("<!doctype html><script>"
                                                      "window.webkit.messageHandlers.nuvaroNotify.postMessage({op: 'permission'})"
                                                      ".then(function (v) { parent.answers.frame = 'ok:' + v; },"
                                                      " function (e) { parent.answers.frame = 'error:' + e.message; });"
                                                      "Notification.requestPermission().then(function (p) {"
                                                      " parent.answers.engine = p; });</script>"));
    web.page(QStringLiteral("/framed"), pageHtml(QStringLiteral("Framed"), QStringLiteral("<iframe src=\"/child\"></iframe>")));
    Launched app = launch(web, QStringLiteral("granted"));
    ASSERT_TRUE(app.main);
    QWebEnginePage* page = app.main->page();

    runScript(page, QStringLiteral("ask('unknown', {op: 'fly'}); ask('noop', {id: 'x'}); ask('text', 'show');"
                                   "ask('permission', {op: 'permission'}); ask('request', {op: 'request'});"
                                   "ask('badshow', {op: 'show', id: 7, title: 'x'}); ask('close', {op: 'close'})"));
    EXPECT_EQ(answer(page, QStringLiteral("unknown")), QStringLiteral("error:unknown op"));
    EXPECT_EQ(answer(page, QStringLiteral("noop")), QStringLiteral("error:refused"));
    EXPECT_EQ(answer(page, QStringLiteral("text")), QStringLiteral("error:refused"));
    EXPECT_EQ(answer(page, QStringLiteral("permission")), QStringLiteral("ok:\"granted\""));
    EXPECT_EQ(answer(page, QStringLiteral("request")), QStringLiteral("ok:\"granted\""));
    EXPECT_EQ(answer(page, QStringLiteral("badshow")), QStringLiteral("ok:false"));
    EXPECT_EQ(answer(page, QStringLiteral("close")), QStringLiteral("ok:true"));

    ASSERT_TRUE(loadAndWait(page, web.appUrl(QStringLiteral("/framed"))));
    EXPECT_EQ(answer(page, QStringLiteral("frame")), QStringLiteral("error:refused"));
    EXPECT_EQ(answer(page, QStringLiteral("engine")), QStringLiteral("denied"));

    // The share pages may use the message bridge, but not this handler.
    ASSERT_TRUE(loadAndWait(page, web.url(QStringLiteral("share.nuvaro.test"), QStringLiteral("/inbox"))));
    EXPECT_EQ(runScript(page, QStringLiteral("typeof window.__nuvaroNotify")).toString(), QStringLiteral("undefined"));
    runScript(page, QStringLiteral("ask('share', {op: 'permission'})"));
    EXPECT_EQ(answer(page, QStringLiteral("share")), QStringLiteral("error:refused"));

    // The call pages may.
    ASSERT_TRUE(loadAndWait(page, web.url(QStringLiteral("meet.nuvaro.test"), QStringLiteral("/inbox"))));
    EXPECT_EQ(runScript(page, QStringLiteral("typeof window.__nuvaroNotify")).toString(), QStringLiteral("function"));
    runScript(page, QStringLiteral("ask('meet', {op: 'permission'})"));
    EXPECT_EQ(answer(page, QStringLiteral("meet")), QStringLiteral("ok:\"granted\""));

    // A handler whose bridge is gone answers "gone".
    auto* replacement = new NotificationBridge;
    replacement->registerWith(app.delegate->sessionPersistence()->contentController());
    delete replacement;
    ASSERT_TRUE(loadAndWait(page, web.appUrl(QStringLiteral("/inbox"))));
    runScript(page, QStringLiteral("ask('gone', {op: 'permission'})"));
    EXPECT_EQ(answer(page, QStringLiteral("gone")), QStringLiteral("error:gone"));
}

TEST(NotificationBridgeWithoutServer, PermissionIsDeniedAndPagesGetErrors)
{
    // Qt opens the session bus once per process: before anything else.
    BareSessionBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    FakeWebApp web;
    Launched app = launch(web, QStringLiteral("denied"));
    ASSERT_TRUE(app.main);
    QWebEnginePage* page = app.main->page();
    EXPECT_EQ(runScript(page, QStringLiteral("Notification.permission")).toString(), QStringLiteral("denied"));
    runScript(page, QStringLiteral("make('x', 'Hello'); Notification.requestPermission(function (p) { answers.cb = p; })"));
    EXPECT_TRUE(waitFor([&] { return hasEvent(page, QStringLiteral("x:error")); }));
    EXPECT_EQ(answer(page, QStringLiteral("cb")), QStringLiteral("denied"));
    EXPECT_TRUE(app.delegate->notifications()->ownedIdentifiers().isEmpty());
}
