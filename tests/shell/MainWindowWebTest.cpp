// The main window around the web app: what it shows, its size and frame,
// closing, load failures, a renderer that keeps ending, and page panels.
#include "WebTestSupport.h"

#include "platform/Defaults.h"
#include "shell/AppDelegate.h"
#include "shell/BrowserWindowController.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <QWebEngineView>
#include <gtest/gtest.h>

#include <signal.h>

using namespace nuvaro;
using namespace nuvaro::test;

namespace {

// What the load-error sheet says when the service cannot be reached.
const QString kNoConnection = QStringLiteral(
    "Nuvaro Desktop couldn't connect to Nuvaro. Check that this computer is connected to the internet, then try "
    "again.");

const QString kHome = QStringLiteral(
    "<!doctype html><html><head><title>Nuvaro Web</title><style>"
    "body { margin: 0; font: 28px sans-serif; background: #fff4ec; }"
    "header { background: #ff6b1f; color: white; padding: 24px; font-weight: bold; }"
    "main { padding: 24px; }</style></head>"
    "<body><header>Nuvaro</header><main><p>Fake web app: inbox, drive, contacts.</p></main></body></html>");

QAbstractButton* buttonNamed(QWidget* dialog, const QString& text)
{
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
        if (button->text().remove(QLatin1Char('&')) == text)
            return button;
    }
    return nullptr;
}

// Answers the next application-modal panel by clicking `button`, first
// typing `text` into its field when given. Polls from the event loop: the
// panel runs its own loop while it is open.
void answerNextPanel(const QString& button, const std::optional<QString>& text = std::nullopt)
{
    auto* poll = new QTimer;
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, button, text] {
        QWidget* panel = QApplication::activeModalWidget();
        if (!panel || !panel->isVisible())
            return;
        if (text) {
            if (auto* field = panel->findChild<QLineEdit*>())
                field->setText(*text);
        }
        if (QAbstractButton* target = buttonNamed(panel, button))
            target->click();
        poll->deleteLater();
        poll->stop();
    });
    poll->start();
}

// The application launched on the fake web app's home page, its document
// loaded.
struct HomeWindow {
    std::unique_ptr<shell::AppDelegate> delegate;
    shell::BrowserWindowController* window = nullptr;
    QWebEnginePage* page = nullptr;
};

HomeWindow openHome(FakeWebApp& web)
{
    web.page(QStringLiteral("/"), kHome);
    HomeWindow home;
    home.delegate = web.makeDelegate();
    home.delegate->applicationWillFinishLaunching();
    home.window = home.delegate->showMainWindow();
    home.page = home.window->page();
    return home;
}

} // namespace

TEST(MainWindowWeb, ShowsTheWebAppAndHidesOnClose)
{
    FakeWebApp web;
    web.page(QStringLiteral("/"), kHome);
    web.page(QStringLiteral("/untitled"), QStringLiteral("<!doctype html><p>no title</p>"));
    auto delegate = web.makeDelegate();
    delegate->applicationWillFinishLaunching();

    shell::BrowserWindowController* window = delegate->showMainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(waitForDocument(window->page(), web.appUrl()));
    ASSERT_TRUE(waitFor([&] { return window->windowTitle() == QLatin1String("Nuvaro Web"); }));
    EXPECT_EQ(window->page()->url(), web.appUrl());
    // First launch: the default size, centred on the screen.
    EXPECT_EQ(window->size(), QSize(1280, 820));
    EXPECT_LE((window->geometry().center() - window->screen()->availableGeometry().center()).manhattanLength(), 40);
    QTest::qWait(500); // let the page paint
    window->grab().save(QStringLiteral("/tmp/nuvaro-main-window.png"));

    // Closing hides it, page and all.
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(delegate->windows(), QList<shell::BrowserWindowController*>{window});
    EXPECT_EQ(delegate->showMainWindow(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->page()->url(), web.appUrl());

    // A placeholder stands in for the web view until it is removed.
    QPointer<QLabel> placeholder = new QLabel(QStringLiteral("Signing in…"));
    window->setPlaceholder(placeholder);
    EXPECT_EQ(window->contentView(), placeholder.data());
    window->setPlaceholder(placeholder);
    EXPECT_EQ(window->contentView(), placeholder.data());
    window->setPlaceholder(nullptr);
    EXPECT_EQ(window->contentView(), window->webView());
    ASSERT_TRUE(waitFor([&] { return placeholder.isNull(); }));

    // A page without a title shows the application's name.
    ASSERT_TRUE(loadAndWait(window->page(), web.appUrl(QStringLiteral("/untitled"))));
    ASSERT_TRUE(waitFor([&] { return window->windowTitle() == QLatin1String("Nuvaro Desktop"); }));

    // The frame is saved and a later main window gets it back. The window
    // saved its first frame when it was shown: wait for the new one.
    const QString frameKey = QString::fromLatin1(shell::BrowserWindowController::kFrameDefaultsKey);
    const auto shownFrame = platform::Defaults::standard().data(frameKey);
    window->setGeometry(QRect(QPoint(150, 120), QSize(900, 640)));
    const QRect frame = window->geometry();
    ASSERT_TRUE(waitFor([&] { return platform::Defaults::standard().data(frameKey) != shownFrame; }));
    QTest::qWait(400);
    delegate.reset();
    auto later = web.makeDelegate(QStringLiteral("later"));
    shell::BrowserWindowController* again = later->showMainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(again));
    EXPECT_EQ(again->geometry(), frame);
}

TEST(MainWindowWeb, LoadFailuresShowASheetAndTryAgainLoadsHome)
{
    FakeWebApp web;
    web.page(QStringLiteral("/"), kHome);
    // A service whose certificate authority nobody trusts.
    FakeService::Options untrustedOptions;
    untrustedOptions.scheme = FakeService::Scheme::Https;
    untrustedOptions.hostNames = {QStringLiteral("docs.nuvaro.test")};
    FakeService untrusted(untrustedOptions);

    auto delegate = web.makeDelegate();
    delegate->applicationWillFinishLaunching();
    QUrl unreachable = web.appUrl();
    unreachable.setPort(1);
    shell::BrowserWindowController* window = delegate->showMainWindow(unreachable);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(waitFor([&] { return window->loadErrorSheet() != nullptr; }));
    QMessageBox* sheet = window->loadErrorSheet();
    EXPECT_EQ(sheet->text(), QStringLiteral("Couldn't reach Nuvaro"));
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    // In words, not the engine's "net::ERR_UNSAFE_PORT".
    EXPECT_EQ(sheet->informativeText(), QStringLiteral("The page couldn't be loaded. Try again in a moment."));
    // Nothing was shown yet: "Try Again" goes home.
    buttonNamed(sheet, QStringLiteral("Try Again"))->click();
    ASSERT_TRUE(waitForDocument(window->page(), web.appUrl()));
    EXPECT_EQ(window->page()->url(), web.appUrl());

    // A certificate that only another authority vouches for is refused.
    QUrl docs = untrusted.baseUrl();
    docs.setHost(QStringLiteral("docs.nuvaro.test"));
    window->page()->load(docs);
    ASSERT_TRUE(waitFor([&] { return window->loadErrorSheet() != nullptr; }));
    EXPECT_TRUE(untrusted.requests().isEmpty());
    buttonNamed(window->loadErrorSheet(), QStringLiteral("Cancel"))->click();
    QTest::qWait(200);
    EXPECT_EQ(window->page()->url(), web.appUrl());
}

// No network at the first load, and the user cancels: the window says what
// happened and keeps a way to try again, never a blank page.
TEST(MainWindowWeb, ACancelledFirstLoadLeavesTheReasonAndAWayToTryAgain)
{
    FakeWebApp web;
    web.page(QStringLiteral("/"), kHome);
    auto delegate = web.makeDelegate();
    delegate->applicationWillFinishLaunching();
    // A port nothing listens on: the connection is refused, as with no
    // network.
    QUrl unreachable = web.appUrl();
    {
        QTcpServer closed;
        ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
        unreachable.setPort(closed.serverPort());
    }
    shell::BrowserWindowController* window = delegate->showMainWindow(unreachable);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(waitFor([&] { return window->loadErrorSheet() != nullptr; }));
    EXPECT_EQ(window->loadErrorSheet()->informativeText(), kNoConnection);
    buttonNamed(window->loadErrorSheet(), QStringLiteral("Cancel"))->click();
    EXPECT_TRUE(waitFor([&] {
        return runScript(window->page(), QStringLiteral("document.body ? document.body.innerText : ''"))
            .toString()
            .contains(kNoConnection);
    })) << runScript(window->page(), QStringLiteral("document.body ? document.body.innerText : ''")).toString().toStdString();
    ASSERT_TRUE(clickElement(window->webView(), QStringLiteral("#try-again")));
    ASSERT_TRUE(waitForDocument(window->page(), web.appUrl()));
    EXPECT_EQ(window->page()->url(), web.appUrl());
}

TEST(MainWindowWeb, ARendererThatKeepsEndingIsReloadedOnceThenReported)
{
    FakeWebApp web;
    const HomeWindow home = openHome(web);
    shell::BrowserWindowController* window = home.window;
    QWebEnginePage* page = home.page;
    ASSERT_TRUE(waitForDocument(page, web.appUrl()));
    runScript(page, QStringLiteral("window.marker = 1"));

    const qint64 first = page->renderProcessPid();
    ASSERT_GT(first, 0);
    QElapsedTimer sinceFirst;
    sinceFirst.start();
    ASSERT_EQ(::kill(pid_t(first), SIGKILL), 0);
    // Reloaded: a new renderer, a fresh document, no sheet.
    ASSERT_TRUE(waitFor([&] { return page->renderProcessPid() > 0 && page->renderProcessPid() != first; }));
    ASSERT_TRUE(waitForDocument(page, web.appUrl()));
    EXPECT_TRUE(runScript(page, QStringLiteral("window.marker === undefined")).toBool());
    EXPECT_EQ(window->loadErrorSheet(), nullptr);

    // Again within ten seconds: the sheet instead of another reload. A
    // loaded machine can take longer than that over the reload; the second
    // end then counts as a first one, and the end right after it shows the
    // sheet.
    const qint64 second = page->renderProcessPid();
    const bool quick = sinceFirst.elapsed() < 5000;
    ASSERT_EQ(::kill(pid_t(second), SIGKILL), 0);
    ASSERT_TRUE(waitFor([&] {
        return window->loadErrorSheet() != nullptr
               || (page->renderProcessPid() > 0 && page->renderProcessPid() != second);
    }));
    if (!window->loadErrorSheet()) {
        ASSERT_FALSE(quick) << "a renderer that ended within seconds of the last was reloaded";
        ASSERT_EQ(::kill(pid_t(page->renderProcessPid()), SIGKILL), 0);
    }
    ASSERT_TRUE(waitFor([&] { return window->loadErrorSheet() != nullptr; }));
    buttonNamed(window->loadErrorSheet(), QStringLiteral("Try Again"))->click();
    ASSERT_TRUE(waitForDocument(page, web.appUrl()));
}

TEST(MainWindowWeb, PagePanels)
{
    FakeWebApp web;
    const HomeWindow home = openHome(web);
    QWebEnginePage* page = home.page;
    ASSERT_TRUE(waitForDocument(page, web.appUrl()));

    answerNextPanel(QStringLiteral("Cancel"));
    EXPECT_EQ(runScript(page, QStringLiteral("confirm('Delete it?')")), QVariant(false));
    answerNextPanel(QStringLiteral("OK"));
    EXPECT_EQ(runScript(page, QStringLiteral("confirm('Delete it?')")), QVariant(true));
    answerNextPanel(QStringLiteral("OK"), QString());
    EXPECT_EQ(runScript(page, QStringLiteral("prompt('Name?', 'draft')")), QVariant(QString()));
    answerNextPanel(QStringLiteral("OK"), QStringLiteral("Report"));
    EXPECT_EQ(runScript(page, QStringLiteral("prompt('Name?')")), QVariant(QStringLiteral("Report")));
    answerNextPanel(QStringLiteral("Cancel"));
    EXPECT_TRUE(runScript(page, QStringLiteral("prompt('Name?', 'draft') === null")).toBool());
    answerNextPanel(QStringLiteral("OK"));
    EXPECT_EQ(runScript(page, QStringLiteral("alert('<b>Saved</b>'); 'after'")), QVariant(QStringLiteral("after")));
}

TEST(MainWindowWeb, CameraAndMicrophoneAreGrantedToTheWebAppAndAskedForElsewhere)
{
    FakeWebApp web;
    const HomeWindow home = openHome(web);
    shell::BrowserWindowController* window = home.window;
    QWebEnginePage* page = home.page;
    ASSERT_TRUE(waitForDocument(page, web.appUrl()));
    const QString ask = QStringLiteral(
        "window.media = 'waiting'; navigator.mediaDevices.getUserMedia({audio: true, video: true}).then("
        "function (s) { s.getTracks().forEach(function (t) { t.stop(); }); window.media = 'granted'; },"
        "function (e) { window.media = e.name; });");
    auto media = [&] { return runScript(page, QStringLiteral("window.media")).toString(); };

    runScript(page, ask);
    ASSERT_TRUE(waitFor([&] { return media() != QLatin1String("waiting"); }));
    EXPECT_EQ(media(), QStringLiteral("granted"));
    EXPECT_EQ(window->findChild<QMessageBox*>(), nullptr);

    // Another host of the service is asked about, and may be refused.
    const QUrl docs = web.url(QStringLiteral("docs.nuvaro.test"));
    ASSERT_TRUE(loadAndWait(page, docs));
    runScript(page, ask);
    QMessageBox* prompt = nullptr;
    ASSERT_TRUE(waitFor([&] { return (prompt = window->findChild<QMessageBox*>()) && prompt->isVisible(); }));
    EXPECT_TRUE(prompt->text().contains(QStringLiteral("docs.nuvaro.test")));
    buttonNamed(prompt, QStringLiteral("Don't Allow"))->click();
    ASSERT_TRUE(waitFor([&] { return media() != QLatin1String("waiting"); }));
    EXPECT_EQ(media(), QStringLiteral("NotAllowedError"));
}
