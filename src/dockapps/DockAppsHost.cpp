#include "dockapps/DockAppsHost.h"

#include "dockapps/DockApps.h"
#include "shell/AppDelegate.h"

#include <QApplication>
#include <QObject>
#include <QPointer>

#include <memory>

namespace nuvaro::dockapps {
namespace {

// Keeps the manager exactly as long as the delegate.
class ManagerHolder : public QObject {
public:
    ManagerHolder(QObject* parent, DockApps::Environment environment)
        : QObject(parent), apps(std::make_unique<DockApps>(std::move(environment)))
    {
    }
    std::unique_ptr<DockApps> apps;
};

// A function, not a capturing lambda: its frame keeps `delegate` for as
// long as it waits.
QCoro::Task<std::optional<QString>> tokenOf(QPointer<shell::AppDelegate> delegate)
{
    if (!delegate)
        co_return std::nullopt;
    co_return co_await delegate->accessToken();
}

} // namespace

DockApps& installInHost(shell::AppDelegate& delegate)
{
    return installInHost(delegate, DockApps::Environment::current());
}

DockApps& installInHost(shell::AppDelegate& delegate, DockApps::Environment environment)
{
    auto* holder = new ManagerHolder(&delegate, std::move(environment));
    DockApps& apps = *holder->apps;
    apps.bridge().registerWith(*delegate.sessionPersistence()->contentController());
    QPointer<shell::AppDelegate> weak(&delegate);
    apps.token = [weak] { return tokenOf(weak); };
    apps.isSignedIn = [weak] { return weak && weak->sessionPersistence()->currentValue().has_value(); };
    apps.showSignIn = [weak] {
        if (weak)
            weak->showMainWindow();
    };
    apps.mainWindow = [weak]() -> QWidget* { return weak ? weak->mainController() : nullptr; };
    // The dock apps' sign-in requests, and the host's own sign-in for them.
    delegate.setAuthUrlHandler([&apps](const QUrl& url, const QString& sender) { apps.handleAuthURL(url, sender); });
    delegate.setHostSessionObserver([&apps](const std::optional<QString>& value, const std::optional<QString>& token) {
        apps.sessionChanged(value, token);
    });
    delegate.setHostLaunched([&apps] { apps.hostLaunched(); });
    delegate.menus()->setDockApps([&apps](QWidget* parent) { return apps.makeMenu(parent); });
    return apps;
}

} // namespace nuvaro::dockapps
