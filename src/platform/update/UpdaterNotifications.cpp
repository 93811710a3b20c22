/*
 * Turns the updater's outcomes into desktop notifications, and clicks on those back into actions.
 * Each show method first updates the recorded offer (offered_, with packagePath_ for a downloaded
 * package) and then sends its text through post(). A click returns through the center's
 * actionInvoked signal into perform(), which decides from that recorded state and the action key.
 * With offered_ empty a click does nothing, which is how an outcome without an offer disarms an
 * earlier one.
 */
#include "platform/update/UpdaterNotifications.h"

#include "platform/AppLog.h"
#include "platform/desktop/DesktopNotifications.h"
#include "platform/Files.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QUrl>

namespace nuvaro::platform {
UpdaterNotifications::UpdaterNotifications(Updater& updater, DesktopNotifications& center, QObject* parent)
    : QObject(parent), updater_(updater), center_(center)
{
    // The signal names the notification it belongs to, so actions with another identifier are
    // ignored here.
    connect(&center_, &DesktopNotifications::actionInvoked, this,
            [this](const QString& identifier, const QString& actionKey) {
                if (identifier == QLatin1String(kIdentifier))
                    perform(actionKey);
            });
}

void UpdaterNotifications::post(const QString& title, const QString& body, const QString& actionKey,
                                const QString& actionLabel)
{
    Notification notification;
    notification.identifier = QString::fromLatin1(kIdentifier);
    notification.title = title;
    notification.body = body;
    // "default" is the desktop's key for a click on the notification itself, so the body and the
    // button lead to the same place. With an empty key no actions are set and the label goes
    // unused.
    if (!actionKey.isEmpty())
        notification.actions = {{QStringLiteral("default"), actionLabel}, {actionKey, actionLabel}};
    QCoro::connect(center_.notify(notification), this, [](const NotifyResult&) {});
}

void UpdaterNotifications::showUpdateNotFound()
{
    // Clearing offered_ is enough even if packagePath_ still holds a path, because perform() tests
    // offered_ first.
    offered_.reset();
    post(tr("You're up to date"),
         tr("Nuvaro Desktop %1 is the newest version available.").arg(QCoreApplication::applicationVersion()), {},
         {});
}

void UpdaterNotifications::showUpdateAvailable(const AppcastItem& item)
{
    offered_ = item;
    // A path left from an earlier download would make perform() take a default click as an install
    // of that package.
    packagePath_.clear();
    const bool hasPage = item.releasePage.isValid() && item.releasePage.scheme() == QLatin1String("https");
    post(tr("Nuvaro Desktop %1 is available").arg(item.displayVersion),
         hasPage ? tr("Open the download page to get it.") : tr("A new version can be downloaded."),
         hasPage ? QStringLiteral("download") : QString(), tr("Download"));
}

void UpdaterNotifications::showUpdateReady(const AppcastItem& item, const QString& packagePath)
{
    offered_ = item;
    packagePath_ = packagePath;
    post(tr("Nuvaro Desktop %1 is ready to install").arg(item.displayVersion),
         tr("The update was downloaded and its signature checked."), QStringLiteral("install"), tr("Install…"));
}

void UpdaterNotifications::showUpdaterError(const UpdaterError& error)
{
    offered_.reset();
    // A build without a feed or key is not broken: it was made without
    // updates, which the user should hear in those words, not in ours for
    // the log.
    if (error.code == UpdaterError::NotConfigured) {
        post(tr("Updates are not set up"),
             tr("This build of Nuvaro Desktop does not get updates. Download new versions from the Nuvaro website."),
             {}, {});
        return;
    }
    post(tr("Checking for updates failed"), error.description, {}, {});
}

bool UpdaterNotifications::perform(const QString& actionKey)
{
    if (!offered_)
        return false;
    // A default click means install while a package path is held, and the download page otherwise.
    const bool install = !packagePath_.isEmpty()
        && (actionKey == QLatin1String("install") || actionKey == QLatin1String("default"));
    if (install) {
        // Checked again at the last moment: only a package that still verifies
        // goes to the installer.
        if (!updater_.verifyPackage(*offered_, packagePath_)) {
            appLog(QStringLiteral("update package rejected: it no longer matches its signature; deleted"));
            Files::removeIfPresent(packagePath_);
            // Path and offer go together with the file, so another click stops at the first test.
            packagePath_.clear();
            offered_.reset();
            return false;
        }
        return QDesktopServices::openUrl(QUrl::fromLocalFile(packagePath_));
    }
    if (actionKey == QLatin1String("download") || actionKey == QLatin1String("default")) {
        const QUrl page = offered_->releasePage;
        // Tested here too, since an offer is recorded even when its page is missing or not https.
        if (!page.isValid() || page.scheme() != QLatin1String("https"))
            return false;
        return QDesktopServices::openUrl(page);
    }
    return false;
}

} // namespace nuvaro::platform
