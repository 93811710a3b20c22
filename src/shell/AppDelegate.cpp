#include "shell/AppDelegate.h"

#include "platform/AppIdentity.h"
#include "platform/AppLog.h"
#include "shell/AppGlobals.h"
#include "shell/BrowserWindowController.h"
#include "shell/WebOrigins.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <qcoro/qcorosignal.h>

namespace nuvaro::shell {
namespace {

// Carries one script result from the page's callback to the awaiting task.
class ScriptResult : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void done(const QVariant& value);
};

} // namespace

AppDelegate::AppDelegate(Options options)
{
    const QString bundle = platform::AppIdentity::bundleIdentifier();
    const QString service = options.keychainService.isEmpty() ? bundle : options.keychainService;
    sessionPersistence_ = new SessionPersistence(service, this);
    const QString profileName = options.profileName.isEmpty() ? bundle : options.profileName;
    profile_ = WebProfile::create(profileName, this);
    if (!profile_)
        qFatal("cannot make the web profile's folders (a name that is no folder name, or folders not private)");
    sessionPersistence_->contentController()->attachProfile(profile_);
    connect(profile_, &QWebEngineProfile::downloadRequested, this, &AppDelegate::routeDownload);
}

AppDelegate::~AppDelegate()
{
    // Pages go before the profile they belong to.
    for (const auto& window : windows_ + closing_)
        delete window.data();
    windows_.clear();
    closing_.clear();
}

void AppDelegate::applicationWillFinishLaunching()
{
    QPointer<AppDelegate> self(this);
    const bool isRunner = runnerConfig() != nullptr;
    sessionPersistence_->setAdditionalScripts([self, isRunner]() -> QList<ContentController::UserScript> {
        QList<ContentController::UserScript> scripts;
        if (!isRunner && self) {
            // It carries the access token: only share pages get it.
            if (auto share = self->shareAuthScript())
                scripts.append({*share, origins::share()});
        }
        return scripts;
    });
    sessionPersistence_->reinstallScripts();
}

QString AppDelegate::tokenReadScript()
{
    return QStringLiteral("(function(){try{var s=JSON.parse(localStorage.getItem('nuvaro_auth_tokens')||'null');"
                          "return (s&&s.accessToken)||null}catch(e){return null}})()");
}

QCoro::Task<std::optional<QString>> AppDelegate::accessToken()
{
    QPointer<AppDelegate> self(this);
    QPointer<QWebEnginePage> page;
    if (mainController_)
        page = mainController_->webView()->page();
    // Only a page of the web app's own origin: a page on another port or on
    // plain http of the same host could plant a token of its choosing.
    if (page && origins::isWebApp(page->url())) {
        auto* result = new ScriptResult;
        QPointer<ScriptResult> target(result);
        // The application world: the page's own scripts cannot change what
        // JSON or localStorage mean there.
        page->runJavaScript(tokenReadScript(), QWebEngineScript::ApplicationWorld, [target](const QVariant& value) {
            if (target)
                Q_EMIT target->done(value);
        });
        const std::optional<QVariant> value = co_await qCoro(result, &ScriptResult::done, kTokenTimeout);
        result->deleteLater();
        if (value && value->typeId() == QMetaType::QString && !value->toString().isEmpty()) {
            const QString token = value->toString();
            co_return token;
        }
    }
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
    const QString token = sessionPersistence_->storedAccessToken().value_or(QString());
    const QString origin = origins::serialized(origins::share());
    if (origin.isEmpty())
        return std::nullopt;
    const QString originJson = QString::fromUtf8(QJsonDocument(QJsonArray{origin}).toJson(QJsonDocument::Compact));
    const QString json = QString::fromUtf8(QJsonDocument(QJsonArray{token}).toJson(QJsonDocument::Compact));
    if (json.isEmpty())
        return std::nullopt;
    QWebEngineScript script;
    script.setSourceCode(QStringLiteral("(function(){ if (location.origin !== ") + originJson
                         + QStringLiteral("[0]) return;\n  var t = ") + json
                         + QStringLiteral("[0];\n  try { if (t) localStorage.setItem('nuvaro_share_jwt', t);\n"
                                          "        else localStorage.removeItem('nuvaro_share_jwt'); } catch (e) {} })();"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    return script;
}

BrowserWindowController* AppDelegate::openWindow(const WebViewConfiguration& configuration, bool isPopup,
                                                 const std::optional<PopupFeatures>& features)
{
    auto* controller = new BrowserWindowController(this, configuration, isPopup, features);
    windows_.append(controller);
    controller->show();
    return controller;
}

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
    if (!RunnerConfig::isLoginPath(url.path()) || runnerSignIn_->emailFallback()
        || runnerSignIn_->isShowingPlaceholder())
        return;
    runnerSignIn_->sessionLost();
}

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
    if (RunnerConfig::isLoginPath(url.path())) {
        if (runnerSignIn_->emailFallback())
            return false;
        if (runnerSignIn_->isShowingPlaceholder())
            return true;
        runnerSignIn_->sessionLost();
        return true;
    }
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
