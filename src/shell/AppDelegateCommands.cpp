// The page and window commands of the application's menus.
#include "shell/AppDelegate.h"

#include "shell/NavigationRules.h"
#include "shell/WebOrigins.h"

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QWebEngineView>

#include <algorithm>

namespace nuvaro::shell {

QWebEngineView* AppDelegate::activeWebView() const
{
    // The active window may be a dialog, or null while another application has the focus. Neither
    // matches an entry of windows(), so the command falls through to the main window's page.
    if (QWidget* key = QApplication::activeWindow()) {
        for (BrowserWindowController* window : windows()) {
            if (window == key)
                return window->webView();
        }
    }
    return mainController_ ? mainController_->webView() : nullptr;
}

BrowserWindowController* AppDelegate::openInAppWindow(const QUrl& url)
{
    BrowserWindowController* window = openWindow(makeConfiguration(), false, std::nullopt);
    window->page()->loadDocument(url);
    window->raise();
    window->activateWindow();
    return window;
}

QUrl AppDelegate::storagePageUrl()
{
    // Only the path of this copy is replaced, so scheme, host and port stay the web app's.
    QUrl page = origins::webApp();
    page.setPath(QStringLiteral("/storage"));
    return page;
}

void AppDelegate::openStoragePage()
{
    // The assignment replaces a page already waiting: the last request before the launch ends
    // wins.
    if (!launched_) {
        pendingUrl_ = storagePageUrl();
        return;
    }
    showMainWindow(storagePageUrl());
}

void AppDelegate::reloadPage()
{
    if (QWebEngineView* view = activeWebView())
        view->reload();
}

void AppDelegate::hardReload()
{
    if (QWebEngineView* view = activeWebView())
        view->page()->triggerAction(QWebEnginePage::ReloadAndBypassCache);
}

void AppDelegate::goBack()
{
    if (QWebEngineView* view = activeWebView())
        view->back();
}

void AppDelegate::goForward()
{
    if (QWebEngineView* view = activeWebView())
        view->forward();
}

void AppDelegate::zoomIn()
{
    if (QWebEngineView* view = activeWebView())
        view->setZoomFactor(view->zoomFactor() + kZoomStep);
}

void AppDelegate::zoomOut()
{
    // The maximum turns a step past the floor into the floor itself: from 0.55 the step gives
    // 0.45, and 0.5 is set.
    if (QWebEngineView* view = activeWebView())
        view->setZoomFactor(std::max(kMinZoom, view->zoomFactor() - kZoomStep));
}

void AppDelegate::zoomReset()
{
    if (QWebEngineView* view = activeWebView())
        view->setZoomFactor(1.0);
}

void AppDelegate::openInBrowser()
{
    QWebEngineView* view = activeWebView();
    // Without a view, or before its page has a URL, homeUrl() stands in; in a dock app that is the
    // configured start page.
    const QUrl url = view && !view->url().isEmpty() ? view->url() : homeUrl();
    // The user asked for it: a desktop with nothing to open web pages with
    // must not leave the command doing nothing.
    if (!openExternally(url))
        tellUser(tr("The page could not be opened in a browser"),
                 tr("No web browser was found on this computer. Install one, or make one the default, and try "
                    "again."));
}

void AppDelegate::tellUser(const QString& title, const QString& text)
{
    // On the heap because open() returns at once and the box must outlive this call;
    // WA_DeleteOnClose then frees it. Without a main window it has no parent.
    auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, mainController_.data());
    // The default format detects rich text, so a message resembling markup would be rendered
    // instead of shown literally.
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void AppDelegate::copyPageLink()
{
    QWebEngineView* view = activeWebView();
    if (!view || view->url().isEmpty())
        return;
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->clear();
    // The encoded form keeps the link in one piece when pasted: a space in the path is copied as
    // %20.
    clipboard->setText(view->url().toString(QUrl::FullyEncoded));
}

} // namespace nuvaro::shell
