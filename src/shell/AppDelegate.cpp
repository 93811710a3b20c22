/*
 * Builds the application's long-lived parts, launches them in order and routes what arrives later
 * (URLs, notification clicks, downloads, menu actions) to a window or a handler.
 * applicationWillFinishLaunching installs scripts and hooks; applicationDidFinishLaunching opens
 * the main window, sets launched_ and then replays the sign-in requests held until that point.
 * runnerConfig() splits many paths: a runner starts no storage status, capture, drive or updater
 * at launch, and passes portal pages outside its scope to openInHost_. Callbacks and tasks that
 * may outlive the delegate hold it through a QPointer and do nothing, or give an empty answer,
 * once it has gone.
 */
#include "shell/AppDelegate.h"

#include "capture/client/CaptureAPI.h"
#include "platform/AppIdentity.h"
#include "platform/AppPaths.h"
#include "platform/AppLog.h"
#include "platform/TerminationSignals.h"
#include "capture/DesktopCapture.h"
#include "platform/update/Updater.h"
#include "platform/update/UpdaterNotifications.h"
#include "shell/AppGlobals.h"
#include "shell/BrowserWindowController.h"
#include "shell/NavigationRules.h"
#include "shell/WebOrigins.h"
#include "status/DriveSync.h"
#include "status/HostStorageDrive.h"
#include "status/StorageStatus.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <utility>

namespace nuvaro::shell {
namespace {

// Carries one script result from the page's callback to the awaiting task.
class ScriptResult : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void done(const QVariant& value);
};

// The access token for the service calls made outside a page (none once
// the delegate is gone). A function, not a capturing lambda: its frame
// keeps `self` for as long as it waits.
QCoro::Task<std::optional<QString>> tokenOf(QPointer<AppDelegate> self)
{
    // This covers the time before the task starts; accessToken() checks again after its own wait.
    if (!self)
        co_return std::nullopt;
    co_return co_await self->accessToken();
}

} // namespace

AppDelegate::AppDelegate(Options options)
{
    // AppIdentity refuses an identifier that is no folder name.
    const platform::AppPaths own = *platform::AppPaths::forBundle(platform::AppIdentity::bundleIdentifier());
    // An empty option falls back to the name derived from the bundle identifier, here for the
    // keychain service and below for the profile.
    const QString service = options.keychainService.isEmpty() ? own.keychainService : options.keychainService;
    sessionPersistence_ = new SessionPersistence(service, this);
    notifications_ = new NotificationBridge(this);
    menus_ = new AppMenus(this);
    const QString profileName = options.profileName.isEmpty() ? own.profileName : options.profileName;
    profile_ = WebProfile::create(profileName, this);
    // qFatal ends the process, so the rest of the class may use profile_ without checking it.
    if (!profile_)
        qFatal("cannot make the web profile's folders (a name that is no folder name, or folders not private)");
    sessionPersistence_->contentController()->attachProfile(profile_);
    // Qt reports downloads for the whole profile, not for a window; routeDownload finds the window
    // each one belongs to.
    connect(profile_, &QWebEngineProfile::downloadRequested, this, &AppDelegate::routeDownload);
}

// Children of this object are deleted later, by QObject's destructor, in an order this class
// doesn't choose; what must go before them is deleted here by hand. That includes the windows in
// closing_, whose deleteLater may not get another turn of the event loop. The entries are weak, so
// a window already gone is null and its deletion does nothing.
AppDelegate::~AppDelegate()
{
    // The updater calls its log and notifications until it goes: it goes first.
    delete updater_;
    updater_ = nullptr;
    delete updateNotices_;
    updateNotices_ = nullptr;
    // Pages go before the profile they belong to.
    for (const auto& window : windows_ + closing_)
        delete window.data();
    windows_.clear();
    closing_.clear();
}

void AppDelegate::applicationWillFinishLaunching()
{
    QPointer<AppDelegate> self(this);
    QPointer<NotificationBridge> bridge(notifications_);
    const bool isRunner = runnerConfig() != nullptr;
    // The list is built afresh on each call, so it carries the token stored at that moment.
    sessionPersistence_->setAdditionalScripts([self, bridge, isRunner]() -> QList<ContentController::UserScript> {
        QList<ContentController::UserScript> scripts;
        if (bridge)
            scripts.append(bridge->userScript());
        if (!isRunner && self) {
            // It carries the access token: only share pages get it.
            if (auto share = self->shareAuthScript())
                scripts.append({*share, origins::share()});
        }
        return scripts;
    });
    notifications_->registerWith(sessionPersistence_->contentController());
    // Comes after the provider is set and the bridge registered, so that the scripts put in place
    // include theirs.
    sessionPersistence_->reinstallScripts();
    if (!isRunner) {
        // Every change of the web sign-in reaches the drive, and storage
        // status asks for the quota of whoever is signed in now (the launch's
        // request ran before any sign-in).
        sessionPersistence_->setOnSessionChange([self](const std::optional<QString>& value) {
            if (!self)
                return;
            // driveSync() makes the drive on first use, so a sign-in reported before the drive was
            // started still reaches it.
            self->driveSync()->sessionChanged(value);
            status::StorageStatus::shared().refresh();
            self->reportHostSession(value);
        });
    }
    // The bridge's script is part of the list above, so a changed permission has the list built
    // and installed again.
    notifications_->setOnPermissionChange([self] {
        if (self)
            self->sessionPersistence_->reinstallScripts();
    });
    notifications_->setOnActivate([self](QWebEnginePage* page, const std::optional<QUrl>& url) {
        if (self)
            self->showPage(page, url);
    });
    if (!isRunner) {
        // The storage-full notification is ours, not a page's.
        notifications_->setOnOwnResponse([](const QString& identifier, const QString& action) {
            return status::StorageStatus::shared().handleNotificationResponse(identifier, action);
        });
    }
    notifications_->setAttentionWindow([self]() -> QWidget* {
        return self ? self->mainController_.data() : nullptr;
    });
    // The desktop has no notification permission to change, but its server
    // may have come or gone while the user was elsewhere.
    connect(qApp, &QApplication::applicationStateChanged, this, [self](Qt::ApplicationState state) {
        if (self && state == Qt::ApplicationActive)
            self->notifications_->refreshPermission();
    });
    if (!isRunner) {
        // A failed start is logged and the launch goes on without it.
        const auto started = updater()->start();
        if (!started.ok())
            appLog(QStringLiteral("updater failed to start: ") + started.error().description + QLatin1Char(' ')
                   + started.error().underlyingDescription);
    }
}

platform::Updater* AppDelegate::updater()
{
    // Made on first use, so the launch, the capture hub and the update check share one updater.
    // Without a notification centre it gets no user driver, and updateNotices_ stays null.
    if (!updater_) {
        updater_ = new platform::Updater({}, this);
        updater_->setDelegate(&updaterLog_);
        if (platform::DesktopNotifications* center = notifications_->center()) {
            updateNotices_ = new platform::UpdaterNotifications(*updater_, *center, this);
            updater_->setUserDriver(updateNotices_);
        }
    }
    return updater_;
}

void AppDelegate::checkForUpdates() { updater()->checkForUpdates(); }

// Makes the main window without loading a page into it; showMainWindow is the variant that does.
// Hiding on close keeps the window and its page alive after the user closes it.
BrowserWindowController* AppDelegate::ensureMainWindow()
{
    if (!mainController_) {
        mainController_ = openWindow(makeConfiguration(), false, std::nullopt);
        mainController_->setHidesOnClose(true);
    }
    return mainController_;
}

void AppDelegate::applicationDidFinishLaunching()
{
    if (runnerConfig() && runnerLaunch_) {
        ensureMainWindow()->show();
        // Set before runnerLaunch_ is called, so URLs and notification clicks that arrive from
        // inside it are handled directly and not held.
        launched_ = true;
        mainController_->raise();
        mainController_->activateWindow();
        runnerLaunch_();
        // An address held during a runner's launch is dropped here, not opened.
        pendingUrl_.reset();
        return;
    }
    // Storage status starts before the main window opens, so that what the
    // window's page triggers (a quota error, the status menu) finds it ready.
    if (!runnerConfig()) {
        startStorageStatus();
        startCapture();
    }
    // Taken and cleared before the window opens, so it is used once, in place of the home page.
    const std::optional<QUrl> page = pendingUrl_;
    pendingUrl_.reset();
    showMainWindow(page.value_or(homeUrl()));
    // From here on openUrls and showPage act at once; what they held before this is handled above
    // and below.
    launched_ = true;
    // The dock apps hear the host's sign-in before the requests held
    // during the launch.
    if (!runnerConfig())
        reportHostSession(sessionPersistence_->currentValue());
    // Emptying the member first leaves the loop a list of its own, which handlers can't change
    // while it runs.
    const QList<QPair<QUrl, QString>> requests = std::exchange(pendingAuthUrls_, {});
    for (const auto& request : requests)
        handleAuthUrl(request.first, request.second);
    // The drive follows the sign-in restored from the keychain, which the
    // store never reports through its hook.
    if (!runnerConfig())
        driveSync()->start();
    // Comes last, when the session has been reported, the held requests handled and the drive
    // started.
    if (!runnerConfig() && hostLaunched_)
        hostLaunched_();
}

// The drive, the service, the page opener and the notifications are all handed over before
// start(), so the first status request finds them in place.
void AppDelegate::startStorageStatus()
{
    // Storage status reads the drive's uploads from its host.
    status::StorageStatus& storage = status::StorageStatus::shared();
    storage.setDrive(std::make_shared<status::HostStorageDrive>());
    // The quota comes from the service with the user's token; the
    // storage-full notification leads to the storage page.
    QPointer<AppDelegate> self(this);
    // The lambda given to setRpc shares ownership of the service and keeps it alive beyond this
    // function. The token is asked for through a callback, so a later sign-in is picked up without
    // making a new service.
    auto service = std::make_shared<capture::CaptureAPI>([self] { return tokenOf(self); });
    storage.setRpc([service](QString name, QJsonObject params) {
        return service->rpc(std::move(name), std::move(params));
    });
    storage.setOnOpenStoragePage([self] {
        if (self)
            self->openStoragePage();
    });
    storage.setNotifications(notifications_->center());
    storage.start();
    // The unique connection keeps a second call of this method from making each drive change
    // refresh twice.
    connect(driveSync(), &status::DriveSync::driveChanged, &storage, &status::StorageStatus::refresh,
            Qt::UniqueConnection);
}

void AppDelegate::startCapture()
{
    QPointer<AppDelegate> self(this);
    capture::DesktopCaptureLaunch launch;
    launch.token = [self] { return tokenOf(self); };
    launch.updater = updater();
    launch.activate = [self] {
        if (self)
            self->showMainWindow();
    };
    // The first ordinary window of ours; the floats, HUDs and panels are
    // tool or frameless windows and are passed over.
    launch.openApp = [] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            // Hidden windows are passed over as well, unless they are minimized; if no window
            // qualifies, nothing happens.
            if (window->windowType() != Qt::Window || !(window->isVisible() || window->isMinimized()))
                continue;
            // Raising alone would leave a minimized window in the dock.
            if (window->isMinimized())
                window->showNormal();
            window->raise();
            window->activateWindow();
            return;
        }
    };
    launch.quit = [] { platform::quitApplication(); };
    // Ownership moves from the unique pointer to the Qt parent on the next line, so the hub goes
    // with the delegate at the latest.
    capture_ = capture::DesktopCapture::launch(std::move(launch)).release();
    capture_->setParent(this);
    capture_->onOpenInApp = [self](const QUrl& url) {
        if (self)
            self->showMainWindow(url);
    };
    capture_->onDriveAction = [self](status::CaptureMenuAction action) {
        if (!self)
            return;
        switch (action) {
        case status::CaptureMenuAction::OpenDrive:
            self->openDrive();
            break;
        case status::CaptureMenuAction::ToggleDriveSync:
            self->toggleDriveSync();
            break;
        case status::CaptureMenuAction::DriveSettings:
            self->showDriveStatus();
            break;
        // The other capture menu actions are not about the drive and are ignored here.
        default:
            break;
        }
    };
    capture_->setDrivePaused([self] { return self && self->isDrivePaused(); });
    capture_->onOpenStorage = [self] {
        if (self)
            self->openStoragePage();
    };
    // The menus hold the hub weakly: once it has gone they get no capture menu, and the settings
    // entry does nothing.
    QPointer<capture::DesktopCapture> hub(capture_);
    menus_->setCapture([hub](QWidget* parent) -> QMenu* { return hub ? hub->makeMenu(parent) : nullptr; },
                       [hub] {
                           if (hub)
                               hub->showSettings();
                       });
}

// The drive is given a function and not a value: it reads the current session each time it asks,
// and gets none after the delegate has gone.
status::DriveSync* AppDelegate::driveSync()
{
    if (!driveSync_) {
        QPointer<AppDelegate> self(this);
        driveSync_ = new status::DriveSync(
            [self]() -> std::optional<QString> {
                return self ? self->sessionPersistence_->currentValue() : std::nullopt;
            },
            this);
    }
    return driveSync_;
}

void AppDelegate::openDrive() { driveSync()->openInFinder(); }
void AppDelegate::showDriveStatus() { driveSync()->showStatus(); }
void AppDelegate::toggleDriveSync() { driveSync()->togglePause(); }
bool AppDelegate::isDrivePaused() { return driveSync()->isPaused(); }

QList<QUrl> AppDelegate::pendingAuthUrls() const
{
    QList<QUrl> urls;
    for (const auto& request : pendingAuthUrls_)
        urls.append(request.first);
    return urls;
}

void AppDelegate::reportHostSession(const std::optional<QString>& value)
{
    if (!hostSessionObserver_)
        return;
    // A token goes out only together with a session; a stored one left without a session is held
    // back. An empty token counts as none, so the observer needs to test for one case only.
    std::optional<QString> token = value ? sessionPersistence_->storedAccessToken() : std::nullopt;
    if (token && token->isEmpty())
        token.reset();
    hostSessionObserver_(value, token);
}

void AppDelegate::handleAuthUrl(const QUrl& url, const QString& sender)
{
    if (authUrlHandler_) {
        authUrlHandler_(url, sender);
        return;
    }
    appLog(QStringLiteral("dockapp: no dock-app manager in this build; a sign-in request was dropped"));
}

// Acts on at most one URL of the list. The process's own scheme is looked for first, through the
// whole list, then the first address on an in-app host. With a page address followed by a sign-in
// URL, the sign-in URL is handled and the page is ignored.
void AppDelegate::openUrls(const QList<QUrl>& urls, const QString& sender)
{
    if (const RunnerConfig* runner = runnerConfig()) {
        const QString own = runner->scheme().toLower();
        for (const QUrl& url : urls) {
            if (url.scheme().toLower() == own) {
                if (runnerReplyHandler_)
                    runnerReplyHandler_(url);
                // Returns even without a handler, so a reply is never taken for a page to open.
                return;
            }
        }
        const auto page = std::find_if(urls.begin(), urls.end(), [](const QUrl& url) { return isInAppHost(url); });
        if (page == urls.end())
            return;
        // A portal page outside this runner's scope goes to the host application. Without
        // openInHost_ it is dropped; it does not open here instead.
        if (page->host().toLower() == RunnerConfig::portalHost() && !runner->isInScope(*page)) {
            if (openInHost_)
                openInHost_(*page);
            return;
        }
        // A runner does not hold page addresses: before launch, or while the sign-in placeholder
        // shows, they are ignored.
        if (!launched_ || !runnerSignIn_ || runnerSignIn_->isShowingPlaceholder())
            return;
        showMainWindow(*page);
        return;
    }
    for (const QUrl& url : urls) {
        // Only the URL's side is lowered, so kUrlScheme has to be written in lower case to match.
        if (url.scheme().toLower() == QLatin1String(kUrlScheme)) {
            // Before launch, requests are kept in their order of arrival, each with its sender,
            // and replayed by applicationDidFinishLaunching.
            if (launched_)
                handleAuthUrl(url, sender);
            else
                pendingAuthUrls_.append({url, sender});
            return;
        }
    }
    const auto page = std::find_if(urls.begin(), urls.end(), [](const QUrl& url) { return isInAppHost(url); });
    if (page == urls.end())
        return;
    // Tests for the window and not for launched_. Without one the address waits in pendingUrl_,
    // which holds a single URL, so the latest one wins.
    if (mainController_)
        showMainWindow(*page);
    else
        pendingUrl_ = *page;
}

void AppDelegate::reopen()
{
    // During the launch applicationDidFinishLaunching shows the window itself.
    if (!launched_)
        return;
    // One visible window is enough. The active window is preferred, so an open dialog comes to the
    // front and not the window behind it.
    for (BrowserWindowController* window : windows()) {
        if (window->isVisible() && !window->isMinimized()) {
            // The Linux form of activating the application: its window to
            // the front.
            QWidget* front = QApplication::activeWindow() ? QApplication::activeWindow() : window;
            front->raise();
            front->activateWindow();
            return;
        }
    }
    showMainWindow();
}

// Brings up the window of the page that sent a notification, or else the main window, with the
// notification's address if it is usable. When the page still has a window, that window is raised
// as it stands and the address is not loaded.
void AppDelegate::showPage(QWebEnginePage* page, const std::optional<QUrl>& url)
{
    std::optional<QUrl> target;
    if (url) {
        const QString home = homeUrl().host().toLower();
        const QString host = url->host().toLower();
        // An address on another host is dropped without a word; the click then merely brings a
        // window forward.
        if (host == home)
            target = url;
    }
    // The address goes to the host application, but the runner goes on to raise its own window,
    // now without a target.
    if (target && runnerConfig() && !runnerConfig()->isInScope(*target)) {
        if (openInHost_)
            openInHost_(*target);
        target.reset();
    }
    if (!launched_) {
        if (target)
            pendingUrl_ = target;
        return;
    }
    if (page) {
        for (BrowserWindowController* window : windows()) {
            if (window->page() == page) {
                // A window that isn't ready, such as a pop-up still without an address, stays
                // hidden, and the main window is not raised in its place.
                if (!window->readyToShow())
                    return;
                window->show();
                window->raise();
                window->activateWindow();
                return;
            }
        }
    }
    showMainWindow(target);
}

// Evaluates to null when nothing is stored, the JSON is malformed or localStorage throws, so a
// failed read looks the same to accessToken() as being signed out.
QString AppDelegate::tokenReadScript()
{
    return QStringLiteral("(function(){try{var s=JSON.parse(localStorage.getItem('nuvaro_auth_tokens')||'null');"
                          "return (s&&s.accessToken)||null}catch(e){return null}})()");
}

std::function<QCoro::Task<std::optional<QString>>()> AppDelegate::accessTokenProvider()
{
    return [delegate = QPointer<AppDelegate>(this)] { return tokenOf(delegate); };
}

// Asks the main window's page first, then falls back to the token in the session store. The
// fallback covers a missing window, a page of another origin, a timeout and an empty or non-string
// answer.
QCoro::Task<std::optional<QString>> AppDelegate::accessToken()
{
    QPointer<AppDelegate> self(this);
    QPointer<QWebEnginePage> page;
    if (mainController_)
        page = mainController_->webView()->page();
    // Only a page of the web app's own origin: a page on another port or on
    // plain http of the same host could plant a token of its choosing.
    if (page && origins::isWebApp(page->url())) {
        // Lives on the heap because the page may answer after the wait has timed out; by then
        // `target` is null or nobody listens, and the late value is dropped.
        auto* result = new ScriptResult;
        QPointer<ScriptResult> target(result);
        // The application world: the page's own scripts cannot change what
        // JSON or localStorage mean there.
        page->runJavaScript(tokenReadScript(), QWebEngineScript::ApplicationWorld, [target](const QVariant& value) {
            if (target)
                Q_EMIT target->done(value);
        });
        const std::optional<QVariant> value = co_await qCoro(result, &ScriptResult::done, kTokenTimeout);
        // Deleted later and not at once, since the task may be resumed from within this object's
        // own signal.
        result->deleteLater();
        if (value && value->typeId() == QMetaType::QString && !value->toString().isEmpty()) {
            const QString token = value->toString();
            co_return token;
        }
    }
    // The delegate may have been destroyed during the wait; members must be reached through `self`
    // from here on.
    if (!self)
        co_return std::nullopt;
    const std::optional<QString> stored = self->sessionPersistence_->storedAccessToken();
    co_return stored;
}

WebViewConfiguration AppDelegate::makeConfiguration() const
{
    return WebViewConfiguration{profile_, sessionPersistence_->contentController()};
}

std::optional<QWebEngineScript> AppDelegate::shareAuthScript() const
{
    // A missing token does not stop the script: with an empty one it removes the key, so a share
    // page loses the old token after a sign-out.
    const QString token = sessionPersistence_->storedAccessToken().value_or(QString());
    const QString origin = origins::serialized(origins::share());
    if (origin.isEmpty())
        return std::nullopt;
    // QJsonDocument takes only arrays and objects, hence the one-element array that the script
    // opens again with [0]. The JSON form escapes quotes and backslashes, so the value stays a
    // single string literal in the source.
    const QString originJson = QString::fromUtf8(QJsonDocument(QJsonArray{origin}).toJson(QJsonDocument::Compact));
    const QString json = QString::fromUtf8(QJsonDocument(QJsonArray{token}).toJson(QJsonDocument::Compact));
    if (json.isEmpty())
        return std::nullopt;
    QWebEngineScript script;
    // The script compares the page's origin itself before it touches the token, in addition to the
    // origin it is registered with.
    script.setSourceCode(QStringLiteral("(function(){ if (location.origin !== ") + originJson
                         + QStringLiteral("[0]) return;\n  var t = ") + json
                         + QStringLiteral("[0];\n  try { if (t) localStorage.setItem('nuvaro_share_jwt', t);\n"
                                          "        else localStorage.removeItem('nuvaro_share_jwt'); } catch (e) {} })();"));
    // Document creation comes before the page's own scripts, so they find the token already in
    // place when they first read it.
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    return script;
}

BrowserWindowController* AppDelegate::openWindow(const WebViewConfiguration& configuration, bool isPopup,
                                                 const std::optional<PopupFeatures>& features)
{
    auto* controller = new BrowserWindowController(this, configuration, isPopup, features);
    // Menus are installed before the window is first shown.
    menus_->install(controller);
    windows_.append(controller);
    // A pop-up shows itself once its page has come from an address.
    if (!isPopup)
        controller->show();
    return controller;
}

// Moves the window from windows_ to closing_ and deletes it when control is back in the event
// loop, since the window may be the one calling. Keeping it in closing_ lets the destructor delete
// it before the profile if that turn never comes. With a null controller this just clears out
// entries that have gone.
void AppDelegate::windowClosed(BrowserWindowController* controller)
{
    windows_.removeAll(controller);
    windows_.removeAll(nullptr);
    if (mainController_ == controller)
        mainController_ = nullptr;
    closing_.removeAll(nullptr);
    if (controller) {
        closing_.append(controller);
        controller->deleteLater();
    }
}

// Returns a copy without the windows that have gone, so callers may open or close windows while
// they loop over it.
QList<BrowserWindowController*> AppDelegate::windows() const
{
    QList<BrowserWindowController*> list;
    for (const auto& window : windows_) {
        if (window)
            list.append(window);
    }
    return list;
}

BrowserWindowController* AppDelegate::showMainWindow(const std::optional<QUrl>& url)
{
    bool created = false;
    if (!mainController_) {
        mainController_ = openWindow(makeConfiguration(), false, std::nullopt);
        mainController_->setHidesOnClose(true);
        created = true;
    }
    // An address replaces whatever the main window shows. Without one, an existing window keeps
    // its page and a new one gets the home page.
    if (url)
        mainController_->page()->loadDocument(*url);
    else if (created)
        mainController_->page()->loadDocument(homeUrl());
    mainController_->show();
    mainController_->raise();
    mainController_->activateWindow();
    return mainController_;
}

void AppDelegate::pageTitleChanged(BrowserWindowController* controller, const QString& title)
{
    // Titles matter to a runner only, and pop-ups must not rename it.
    if (!runnerConfig() || controller != mainController_)
        return;
    if (runnerTitleChanged_)
        runnerTitleChanged_(title);
}

void AppDelegate::pageURLChanged(BrowserWindowController* controller, const QUrl& url)
{
    if (!runnerSignIn_ || controller != mainController_)
        return;
    const QString host = url.host();
    if (host.isEmpty() || host.toLower() != RunnerConfig::portalHost())
        return;
    // The portal's login page in the main window means that the session has ended, except when the
    // email fallback is in use or the placeholder is already up; in both cases a report would be
    // wrong or repeated.
    if (!RunnerConfig::isLoginUrl(url) || runnerSignIn_->emailFallback()
        || runnerSignIn_->isShowingPlaceholder())
        return;
    runnerSignIn_->sessionLost();
}

// True means that the runner has dealt with the URL and the caller should not load it. Anything
// that isn't https on the portal host is left alone.
bool AppDelegate::runnerIntercepts(const QUrl& url, bool linkActivated)
{
    const RunnerConfig* runner = runnerConfig();
    if (!runner || !runnerSignIn_)
        return false;
    if (url.scheme() != QLatin1String("https"))
        return false;
    const QString host = url.host();
    if (host.isEmpty() || host.toLower() != RunnerConfig::portalHost())
        return false;
    if (RunnerConfig::isLoginUrl(url)) {
        if (runnerSignIn_->emailFallback())
            return false;
        // Already waiting for a sign-in: the login page is held back, and the loss is not reported
        // a second time.
        if (runnerSignIn_->isShowingPlaceholder())
            return true;
        runnerSignIn_->sessionLost();
        return true;
    }
    // Only a clicked link leaves for the host application; a redirect or script navigation outside
    // the scope loads here. Without openInHost_ the click is still swallowed.
    if (linkActivated && !runner->isInScope(url)) {
        if (openInHost_)
            openInHost_(url);
        return true;
    }
    return false;
}

void AppDelegate::routeDownload(QWebEngineDownloadRequest* download)
{
    BrowserWindowController* owner = nullptr;
    for (BrowserWindowController* window : windows()) {
        if (window->webView()->page() == download->page()) {
            owner = window;
            break;
        }
    }
    // A download whose page belongs to no listed window is handed to the main window; with no main
    // window either, it is cancelled so that it doesn't stay pending.
    if (!owner)
        owner = mainController_;
    if (!owner) {
        appLog(QStringLiteral("download failed: no window to save it for"));
        download->cancel();
        return;
    }
    owner->handleDownload(download);
}

} // namespace nuvaro::shell

#include "AppDelegate.moc"
