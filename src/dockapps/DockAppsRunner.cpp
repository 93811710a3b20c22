/*
 * Connects a dock app's sign-in, badge and host links to the application delegate through
 * callbacks. Session changes, host replies and activation flow into the sign-in, which reaches the
 * window, the session store and the host through the hooks set here. One holder, a child of the
 * delegate, owns the parts that these callbacks refer to. The sign-in is not started here: its
 * start is handed to the delegate as the launch callback, after the hooks are in place.
 */
#include "dockapps/DockAppsRunner.h"

#include "dockapps/RunnerAuth.h"
#include "dockapps/RunnerBadge.h"
#include "dockapps/RunnerHostLink.h"
#include "dockapps/RunnerMode.h"
#include "platform/Deployment.h"
#include "platform/desktop/AppLaunch.h"
#include "shell/AppDelegate.h"
#include "shell/AppGlobals.h"
#include "shell/NavigationRules.h"

#include <QApplication>
#include <QPointer>

#include <memory>

namespace nuvaro::dockapps {
namespace {

// What the window asks of the sign-in.
class SignInView : public shell::RunnerSignIn {
public:
    explicit SignInView(RunnerAuth& auth) : auth_(auth) {}
    bool emailFallback() const override { return auth_.emailFallback(); }
    bool isShowingPlaceholder() const override { return auth_.isShowingPlaceholder(); }
    void sessionLost() override { auth_.sessionLost(); }

private:
    RunnerAuth& auth_;
};

// Also serves as the context of the activation connection below, so that connection ends together
// with the parts it uses.
class RunnerHolder : public QObject {
public:
    RunnerHolder(QObject* parent, const shell::RunnerConfig& config)
        : QObject(parent),
          auth(std::make_unique<RunnerAuth>(config)),
          badge(std::make_unique<RunnerBadge>(bundleIdFor(config.key) + QStringLiteral(".desktop"))),
          signIn(std::make_unique<SignInView>(*auth))
    {
    }
    // The order of these members matters: signIn is built from *auth and keeps a reference to it,
    // and reverse destruction removes the view first.
    std::unique_ptr<RunnerAuth> auth;
    std::unique_ptr<RunnerBadge> badge;
    std::unique_ptr<SignInView> signIn;
};

// The host as it is found now: it may have been installed since the dock
// app started.
RunnerHostLink hostLink(const shell::RunnerConfig& config)
{
    const std::optional<QUrl> host = hostAppUrl(config);
    // A host that is not found gives a link with an empty path, not a missing link.
    return RunnerHostLink(config.hostBundleId, host ? host->toLocalFile() : QString());
}

} // namespace

RunnerParts installInRunner(shell::AppDelegate& delegate, const shell::RunnerConfig& config)
{
    auto* holder = new RunnerHolder(&delegate, config);
    RunnerAuth& auth = *holder->auth;
    RunnerBadge& badge = *holder->badge;
    // The hooks are stored in auth, which is destroyed as a child of the delegate, so they test a
    // guarded pointer that is null by then.
    QPointer<shell::AppDelegate> weak(&delegate);
    shell::SessionPersistence* session = delegate.sessionPersistence();

    // The delegate must already have its session persistence, which is used at once. The callbacks
    // may capture badge and auth by reference because both live on the heap in the holder, not in
    // this function.
    badge.registerWith(*session->contentController());
    delegate.setRunnerTitleChanged([&badge](const QString& title) { badge.titleChanged(title); });

    auth.loadStart = [weak] {
        if (weak)
            weak->showMainWindow(shell::homeUrl());
    };
    auth.showPlaceholder = [weak](RunnerAuthView* view) {
        if (weak)
            weak->ensureMainWindow()->setPlaceholder(view);
    };
    // The start page is copied into the hook. When no valid login address comes from it, the
    // window is left as it is.
    auth.loadEmailLogin = [weak, start = config.startUrl] {
        const QUrl login = emailLoginUrl(start);
        if (weak && login.isValid())
            weak->showMainWindow(login);
    };
    QPointer<shell::SessionPersistence> store(session);
    // Once the store is gone, this hook reports no session and the next reports a failed seed.
    auth.hasStoredSession = [store] { return store && store->currentValue().has_value(); };
    auth.seed = [store](const QByteArray& value) { return store && store->seed(QString::fromUtf8(value)); };
    // The host is looked for at each request: it may have been installed
    // since.
    auth.openHost = [config](const QUrl& request, std::function<void(int)> done) {
        hostLink(config).opener()(request, std::move(done));
    };
    auth.openDownload = [] { shell::openExternally(platform::Deployment::installerUrl()); };

    session->setOnSessionChange([&auth](const std::optional<QString>& value) {
        if (value)
            auth.sessionArrived();
        else
            auth.sessionLost();
    });
    // The delegate receives a plain pointer; the holder keeps ownership.
    delegate.setRunnerSignIn(holder->signIn.get());
    delegate.setRunnerReplyHandler([&auth](const QUrl& url) { auth.handleReply(url); });
    // The configuration is copied because the caller's reference may end before a link is opened.
    // Each request gets a fresh activation token, which lets the desktop bring the host to the
    // front.
    delegate.setOpenInHost([config](const QUrl& url) {
        hostLink(config).openInHost(url, platform::apps::newActivationToken(bundleIdFor(config.key)),
                                    [](const QUrl& link) { shell::openExternally(link); });
    });
    delegate.setOpenHostApp(
        [config] { hostLink(config).openHostApp(platform::apps::newActivationToken(bundleIdFor(config.key))); });
    delegate.setRunnerLaunch([&auth] { auth.start(); });
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, holder, [&auth](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            auth.appBecameActive();
    });
    // These pointers are borrowed: the caller must not delete them or use them after the delegate
    // is gone.
    return {&auth, &badge};
}

} // namespace nuvaro::dockapps
