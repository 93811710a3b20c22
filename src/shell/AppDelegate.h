#pragma once

#include "shell/AppGlobals.h"
#include "shell/AppMenus.h"
#include "shell/BrowserWindowController.h"
#include "shell/NotificationBridge.h"
#include "shell/SessionPersistence.h"
#include "shell/UpdaterLog.h"
#include "shell/WebProfile.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWebEngineScript>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QWebEngineDownloadRequest;
class QWebEngineProfile;
class QWebEngineView;

namespace nuvaro::capture {
class DesktopCapture;
}
namespace nuvaro::status {
class DriveSync;
}

namespace nuvaro::platform {
class Updater;
class UpdaterNotifications;
} // namespace nuvaro::platform

namespace nuvaro::shell {

// The dock app's sign-in as the windows see it (implemented by the dock-app
// runner's sign-in).
class RunnerSignIn {
public:
    virtual ~RunnerSignIn() = default;
    // The user chose to sign in with e-mail inside the dock app.
    virtual bool emailFallback() const = 0;
    // The sign-in placeholder is showing.
    virtual bool isShowingPlaceholder() const = 0;
    // The dock app lost its session: sign in again through the host.
    virtual void sessionLost() = 0;
};

// The application's owner of long-lived shell objects: the sign-in store,
// the persistent web profile, and every open web window. This part holds the
// sign-in, the access token, the web-view configuration, the window list and
// the hooks the windows call back; the launch sequence and menus build on
// it. Main thread only.
class AppDelegate : public QObject, public BrowserWindowHost {
    Q_OBJECT
public:
    struct Options {
        // The keychain service of the sign-in: the bundle identifier's
        // (AppPaths::forBundle) when empty.
        QString keychainService;
        // The persistent web profile's name (its storage folder): the bundle
        // identifier's (AppPaths::forBundle) when empty. It must be one safe
        // path component.
        QString profileName;
    };

    // The application's own URL scheme (dock apps' sign-in requests).
    static constexpr const char* kUrlScheme = "nuvarodesktop";

    AppDelegate() : AppDelegate(Options{}) {}
    explicit AppDelegate(Options options);
    ~AppDelegate() override;

    SessionPersistence* sessionPersistence() const { return sessionPersistence_; }
    NotificationBridge* notifications() const { return notifications_; }
    QWebEngineProfile* profile() const { return profile_; }

    // Installs the scripts the application adds after the sign-in script
    // (the web-notification script; in the normal application also the
    // share-token script, refreshed at every rebuild) and builds them, before
    // any page loads; registers the notification bridge's handler and hooks.
    void applicationWillFinishLaunching();
    // The end of the launch: storage status starts (the application, not a
    // runner), then the main window opens on the page asked for meanwhile
    // (pendingUrl()) or on homeUrl(), and from then on pages are shown at
    // once; last the drive follows the sign-in.
    void applicationDidFinishLaunching();
    bool launched() const { return launched_; }
    // The page the main window opens on when the launch ends.
    std::optional<QUrl> pendingUrl() const { return pendingUrl_; }
    void setPendingUrl(const QUrl& url) { pendingUrl_ = url; }

    // The application's updater, made on first use: the updater log is its
    // delegate and update notifications are what the user sees of it. The
    // normal application starts it while launching (a failure is logged and
    // the launch goes on); a dock app never starts it.
    platform::Updater* updater();
    // "Check for Updates…": the user's check.
    void checkForUpdates();

    // The access token for a service call: asked of the main window's page
    // when it shows the web app's origin, https, host and port (its stored
    // sign-in's non-empty "accessToken"), else the keychain copy; none when
    // neither has one.
    // The page gets kTokenTimeout to answer.
    QCoro::Task<std::optional<QString>> accessToken();
    static constexpr std::chrono::milliseconds kTokenTimeout{5000};
    // accessToken() as the provider other parts are handed: it holds the
    // delegate weakly and gives none once the delegate is gone.
    std::function<QCoro::Task<std::optional<QString>>()> accessTokenProvider();
    // The script evaluated in the page for accessToken().
    static QString tokenReadScript();

    // The configuration every web window is made from.
    WebViewConfiguration makeConfiguration() const;

    // The share-token script for the current sign-in: on the share pages'
    // origin (https, host and port) it stores the access token under
    // "nuvaro_share_jwt" (removes the key when signed out). The application
    // installs it for share-page documents only. None when it cannot be
    // built.
    std::optional<QWebEngineScript> shareAuthScript() const;

    // Creates a web window, adds it to windows() and shows it.
    BrowserWindowController* openWindow(const WebViewConfiguration& configuration, bool isPopup,
                                        const std::optional<PopupFeatures>& features) override;
    // A window really closed: it leaves windows() (and stops being the main
    // window) and is deleted.
    void windowClosed(BrowserWindowController* controller) override;

    // Every open web window, in opening order.
    QList<BrowserWindowController*> windows() const;
    // The main window, if any.
    BrowserWindowController* mainController() const { return mainController_; }

    // Shows the main window, creating it on first use (hidden on close, not
    // closed), loading `url` when given and `homeUrl()` when it was just
    // created, and brings it to the front.
    BrowserWindowController* showMainWindow(const std::optional<QUrl>& url = std::nullopt);

    // URLs the desktop opened with the application (a later start handed
    // them over), in the desktop's order. In the normal application the
    // first "nuvarodesktop:" URL (any letter case) is a dock app's sign-in
    // request and the only one handled: it goes to the sign-in request
    // handler, waiting in pendingAuthUrls() until the launch has ended.
    // Otherwise the first URL that belongs in the application's windows
    // loads in the main window (or becomes the page it opens on). A dock app
    // takes its own scheme's replies and pages of its scope. Others are
    // ignored. `sender` is the unique bus name of the process that asked
    // (empty for the command line): a sign-in request is answered only to
    // the dock app that sent it.
    void openUrls(const QList<QUrl>& urls, const QString& sender = QString());
    QList<QUrl> pendingAuthUrls() const;
    // Takes the host's sign-in requests with their senders (set by the
    // dock-app manager).
    using AuthUrlHandler = std::function<void(const QUrl& url, const QString& sender)>;
    void setAuthUrlHandler(AuthUrlHandler handler) { authUrlHandler_ = std::move(handler); }
    // Told the host's sign-in value (none when signed out) and its access
    // token: once at the end of the launch, before the held sign-in
    // requests, and after every change (set by the dock-app manager).
    using HostSessionObserver =
        std::function<void(const std::optional<QString>& value, const std::optional<QString>& accessToken)>;
    void setHostSessionObserver(HostSessionObserver observer) { hostSessionObserver_ = std::move(observer); }
    // The host's last launch step, after the held sign-in requests (the
    // dock apps' rebuilds). Host only.
    void setHostLaunched(std::function<void()> launched) { hostLaunched_ = std::move(launched); }
    // Takes a dock app's sign-in replies (set by its sign-in).
    void setRunnerReplyHandler(std::function<void(const QUrl&)> handler) { runnerReplyHandler_ = std::move(handler); }
    // The user started the application again (or activated it from the
    // desktop): a hidden main window comes back, a visible one to the front.
    void reopen();

    // Brings forward the window showing `page` when it is one of windows(),
    // else shows the main window loading `url` (only a URL on homeUrl()'s
    // host; any other is dropped). Before the launch ends the URL waits in
    // pendingUrl() instead. A notification click lands here.
    void showPage(QWebEnginePage* page, const std::optional<QUrl>& url);

    // The web app's storage page: its origin (https, host and port) with the
    // path "/storage".
    static QUrl storagePageUrl();
    // Shows the storage page in the main window (where the storage-full
    // notification and "Get More Storage" lead); before the launch ends it
    // becomes the page the main window opens on instead.
    void openStoragePage();

    // The drive sync coordinator, made on first use (the first sign-in
    // change, the end of launching or a drive action) and kept for the life
    // of the delegate. It reads the sign-in from sessionPersistence().
    status::DriveSync* driveSync();
    // The drive actions of the menus.
    void openDrive();
    void showDriveStatus();
    void toggleDriveSync();
    bool isDrivePaused();

    // The web view page commands act on: the one of the web window in front,
    // else the main window's; none without either.
    QWebEngineView* activeWebView() const;
    // Opens `url` in a new web window of its own (not the main window).
    BrowserWindowController* openInAppWindow(const QUrl& url);
    // The menus every web window carries.
    AppMenus* menus() const { return menus_; }
    // The capture hub, once launched (null in the runner build).
    capture::DesktopCapture* capture() const { return capture_; }

    // Menu commands.
    void newWindowOrShow() { showMainWindow(); }
    void goHome() { showMainWindow(homeUrl()); }
    void reloadPage();
    void hardReload();
    void goBack();
    void goForward();
    // Page zoom in steps of 0.1: no upper limit of ours, not below kMinZoom.
    void zoomIn();
    void zoomOut();
    void zoomReset();
    static constexpr double kZoomStep = 0.1;
    static constexpr double kMinZoom = 0.5;
    // Opens the page in front (else the home page) in the desktop's browser;
    // when there is none, the user is told so.
    void openInBrowser();
    void copyPageLink();

    // Window callbacks.
    QObject* hostObject() override { return this; }
    void pageTitleChanged(BrowserWindowController* controller, const QString& title) override;
    void pageURLChanged(BrowserWindowController* controller, const QUrl& url) override;

    // Dock-app interception of a navigation: true when runner mode took it
    // over (a login page restarts the sign-in or is swallowed; a link out of
    // the dock app's scope opens in the host application). Always false in
    // the normal application.
    bool runnerIntercepts(const QUrl& url, bool linkActivated) override;

    // A dock app's "Open Nuvaro Desktop": brings its host forward (the hook
    // set by the dock-app launch; nothing without one).
    void openHostApp()
    {
        if (openHostApp_)
            openHostApp_();
    }
    void setOpenHostApp(std::function<void()> open) { openHostApp_ = std::move(open); }
    // In a dock app, the end of the launch: the main window made (nothing
    // loaded), then `start` (its sign-in decides what it shows); a page
    // asked for meanwhile is not loaded.
    void setRunnerLaunch(std::function<void()> start) { runnerLaunch_ = std::move(start); }
    // The main window, made (and shown) when there is none, hidden on
    // close, with nothing loaded.
    BrowserWindowController* ensureMainWindow();

    // Runner-mode hooks (set by the dock-app launch).
    void setRunnerSignIn(RunnerSignIn* signIn) { runnerSignIn_ = signIn; }
    void setOpenInHost(std::function<void(const QUrl&)> open) { openInHost_ = std::move(open); }
    void setRunnerTitleChanged(std::function<void(const QString&)> hook) { runnerTitleChanged_ = std::move(hook); }

private:
    void handleAuthUrl(const QUrl& url, const QString& sender);
    void reportHostSession(const std::optional<QString>& value);
    // Wires storage status to the service, the drive host and the storage
    // page, and starts it; it asks again whenever the drive changes.
    void startStorageStatus();
    // The capture hub: tray, "Record" menu, hot keys, recordings.
    void startCapture();
    // A warning the user reads and dismisses (not modal: nothing waits).
    void tellUser(const QString& title, const QString& text);
    void routeDownload(QWebEngineDownloadRequest* download);

    UpdaterLog updaterLog_;
    platform::Updater* updater_ = nullptr;
    platform::UpdaterNotifications* updateNotices_ = nullptr;
    SessionPersistence* sessionPersistence_ = nullptr;
    status::DriveSync* driveSync_ = nullptr;
    NotificationBridge* notifications_ = nullptr;
    AppMenus* menus_ = nullptr;
    capture::DesktopCapture* capture_ = nullptr;
    std::optional<QUrl> pendingUrl_;
    QList<QPair<QUrl, QString>> pendingAuthUrls_;
    AuthUrlHandler authUrlHandler_;
    HostSessionObserver hostSessionObserver_;
    std::function<void()> hostLaunched_;
    std::function<void(const QUrl&)> runnerReplyHandler_;
    bool launched_ = false;
    QWebEngineProfile* profile_ = nullptr;
    QList<QPointer<BrowserWindowController>> windows_;
    // Closed windows waiting for their deferred deletion.
    QList<QPointer<BrowserWindowController>> closing_;
    QPointer<BrowserWindowController> mainController_;
    RunnerSignIn* runnerSignIn_ = nullptr;
    std::function<void(const QUrl&)> openInHost_;
    std::function<void(const QString&)> runnerTitleChanged_;
    std::function<void()> openHostApp_;
    std::function<void()> runnerLaunch_;
};

} // namespace nuvaro::shell
