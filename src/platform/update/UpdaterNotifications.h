#pragma once

#include "platform/update/Updater.h"

#include <QHash>
#include <QObject>

namespace nuvaro::platform {

class DesktopNotifications;

// What the user sees of the updater, as desktop notifications (one at a
// time, identifier kIdentifier):
// - an update that was downloaded and verified, with "Install…", which
//   checks the package again and hands it to the desktop's package installer
//   (the application never opens or runs it itself);
// - an update to get from its download page (automatic downloads off), with
//   "Download", which opens that https page in the browser;
// - "You're up to date" and failures, for checks the user asked for; a build
//   made without an update feed or key says that updates are not set up.
// Main thread only.
class UpdaterNotifications : public QObject, public UpdaterUserDriver {
    Q_OBJECT
public:
    static constexpr const char* kIdentifier = "nuvaro-update";

    // `updater` verifies packages again before they are handed over; it must
    // outlive this object, as must `center`.
    UpdaterNotifications(Updater& updater, DesktopNotifications& center, QObject* parent = nullptr);

    void showUpdateNotFound() override;
    void showUpdateAvailable(const AppcastItem& item) override;
    void showUpdateReady(const AppcastItem& item, const QString& packagePath) override;
    void showUpdaterError(const UpdaterError& error) override;

    // What a click does (also the handler of the notification's actions):
    // "install" hands the verified package over, "download" opens the page;
    // true when something was opened.
    bool perform(const QString& actionKey);

private:
    void post(const QString& title, const QString& body, const QString& actionKey, const QString& actionLabel);

    Updater& updater_;
    DesktopNotifications& center_;
    std::optional<AppcastItem> offered_;
    QString packagePath_;
};

} // namespace nuvaro::platform
