#pragma once

#include "shell/BrowserWindowHost.h"
#include "shell/HandOutGate.h"
#include "shell/NavigationRules.h"
#include "shell/WebPage.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <optional>

class QStackedWidget;
class QWebEngineDownloadRequest;
class QWebEngineLoadingInfo;
class QWebEngineNewWindowRequest;
class QWebEngineView;

namespace nuvaro::shell {

class PendingWindow;

// What a page's request for a window said: the size it asked for, and
// whether the user's gesture came with it.
struct PopupFeatures {
    std::optional<int> width;
    std::optional<int> height;
    bool userInitiated = false;
    // The origin of the opener's top document, which keeps driving the
    // pop-up's top document without a gesture.
    QUrl openerOrigin;
};

// One web window of the application: a titled window whose whole content is
// one web view (or, while set, a placeholder). The main window shows the web
// app; pages open the others. It applies the navigation rules (links outside
// the application go to the desktop, when the user acted, see HandOutGate;
// a pop-up that a page opened without a gesture hands nothing out), decides
// pop-ups, saves downloads to the
// Downloads folder and shows them in the file manager, answers camera and
// microphone requests, the page's panels and file choosers, shows a sheet
// when a page cannot load, and reloads a page whose renderer ended. Windows
// that are not pop-ups share one saved frame.
//
// A navigation of a window's top document that a frame of another origin
// asks for needs the user's gesture in the window (see HandOutGate), as
// does each pop-up a gesture opens (one each). A pop-up asked for without
// one is held, as a page in no window, until the origin of the frame that
// asked is known: only the opener's own document gets a window. A pop-up
// window shows once its page has come from an address, never while its
// first document is blank. Main thread only.
class BrowserWindowController : public QMainWindow, public WebPageClient {
    Q_OBJECT
public:
    // The standard-defaults key of the saved frame of windows that are not
    // pop-ups (the frame's name is "NuvaroDesktopMainWindow").
    static constexpr const char* kFrameDefaultsKey = "NSWindow Frame NuvaroDesktopMainWindow";
    // The standard-defaults Boolean that lets the user inspect pages.
    static constexpr const char* kWebInspectorKey = "WebInspector";
    // Renderer ends closer together than this show the load-error sheet
    // instead of another reload.
    static constexpr qint64 kCrashLoopWindowMs = 10000;

    // `host` is held weakly; `configuration` makes the web view.
    BrowserWindowController(BrowserWindowHost* host, const WebViewConfiguration& configuration, bool isPopup,
                            const std::optional<PopupFeatures>& features);
    ~BrowserWindowController() override;

    QWebEngineView* webView() const { return webView_; }
    WebPage* page() const { return page_; }
    bool isPopup() const { return isPopup_; }
    // False while a pop-up's page has not come from an address yet: the
    // window stays hidden until it has (it shows itself then).
    bool readyToShow() const { return !isPopup_ || firstDocumentLoaded_; }

    // When true (the main window), closing hides the window instead.
    bool hidesOnClose() const { return hidesOnClose_; }
    void setHidesOnClose(bool hides) { hidesOnClose_ = hides; }

    // Shows `view` in place of the web view (the window takes it over and
    // deletes it once it is replaced); null puts the web view back.
    void setPlaceholder(QWidget* view);
    // What the window shows: the web view or the placeholder.
    QWidget* contentView() const;

    // Saves a download this window's page started (see DownloadDestination)
    // and reveals the file when it completes. Only a download the user's
    // gesture in the window asked for is saved (one each, see HandOutGate);
    // any other is cancelled. A saved file is never executable.
    void handleDownload(QWebEngineDownloadRequest* download);
    // The destination of each running download, by download id.
    QHash<quint32, QString> downloadDestinations() const { return downloadDestinations_; }

    // The load-error sheet while it shows.
    QMessageBox* loadErrorSheet() const { return loadErrorSheet_; }

    // WebPageClient
    bool acceptNavigation(const QUrl& url, QWebEnginePage::NavigationType type, bool isMainFrame) override;
    void javaScriptAlert(const QString& message) override;
    bool javaScriptConfirm(const QString& message) override;
    std::optional<QString> javaScriptPrompt(const QString& message, const QString& defaultText) override;
    QStringList chooseFiles(QWebEnginePage::FileSelectionMode mode, const QStringList& acceptedMimeTypes) override;
    bool acceptRequester(const QUrl& url, const QUrl& requester) override;


protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void onTitleChanged(const QString& title);
    void onLoadingChanged(const QWebEngineLoadingInfo& info);
    void onNewWindowRequested(QWebEngineNewWindowRequest& request);
    // Decides a page's request for a window, which either the engine's
    // `request` or, once its requester is known, the `pending` page holds.
    void decideWindow(const QUrl& url, const PopupFeatures& features, const std::optional<QUrl>& requester,
                      QWebEngineNewWindowRequest* request, PendingWindow* pending);
    void askRequester(QWebEngineNewWindowRequest& request, const PopupFeatures& features);
    void connectPage();
    // Makes `page` (a new window's, held until it came from an address, see
    // PendingWindow) this window's page in place of its own, and shows the
    // window.
    void adoptPage(WebPage* page);
    void onRenderProcessTerminated();
    void onFeaturePermissionRequested(const QUrl& origin, QWebEnginePage::Feature feature);
    void showLoadError(const QString& description);
    void finishDownload(QWebEngineDownloadRequest* download);
    void willClose();
    void restoreFrame(const QSize& contentSize);
    void saveFrame();

    // The host while its object lives.
    BrowserWindowHost* host() const { return hostObject_ ? host_ : nullptr; }
    // The host's runner routing, held weakly, for the navigation rules.
    RunnerIntercept runnerIntercept() const;

    BrowserWindowHost* host_ = nullptr;
    QPointer<QObject> hostObject_;
    WebPage* page_ = nullptr;
    QWebEngineView* webView_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    HandOutGate* handOuts_ = nullptr;
    // The user's gestures in the window, one download each.
    HandOutGate* downloadGestures_ = nullptr;
    // The user's gestures that open one pop-up each, and that let a frame of
    // another origin move the top document.
    HandOutGate* popupGestures_ = nullptr;
    HandOutGate* navigationGestures_ = nullptr;
    // The new windows' pages held until their requesters are known.
    QList<QPointer<PendingWindow>> pendingWindows_;
    QUrl openerOrigin_;
    // The origin whose navigation of the top document the user's gesture let
    // go, while it loads.
    QUrl gestureRequester_;
    QPointer<QWidget> placeholder_;
    QHash<quint32, QString> downloadDestinations_;
    QPointer<QMessageBox> loadErrorSheet_;
    QElapsedTimer lastRendererEnd_;
    QTimer frameSaveTimer_;
    bool isPopup_ = false;
    bool hidesOnClose_ = false;
    bool closingDirectly_ = false;
    bool closed_ = false;
    bool firstDocumentLoaded_ = false;
};

} // namespace nuvaro::shell
