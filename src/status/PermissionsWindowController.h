#pragma once

#include "status/Permissions.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace nuvaro::platform {
class Defaults;
class PermissionBroker;
} // namespace nuvaro::platform

namespace nuvaro::status {

class PermissionsModel;
class PermissionsWindow;

// Opens the one "Enable Permissions" window and tells every caller how it
// closed. Main thread only.
class PermissionsWindowController : public QObject {
    Q_OBJECT
public:
    using Completion = std::function<void(bool continued)>;

    // Shows the window (centred), or brings the open one forward without
    // moving it, and queues `completion`. When the window closes every queued
    // completion runs, in order, with true for "Continue" (button or Return)
    // and false for any other way ("Not now", Escape, the close button).
    // With `help`, that kind's help (what the system lacks) shows at once,
    // as after its row's "Open Settings".
    static void present(Completion completion, std::optional<PermissionKind> help = std::nullopt);

    // Whether recording may start: the screen and microphone probes, run now.
    static bool requiredGranted();
    // Whether a screenshot may be taken: the screen probe, run now.
    static bool screenGranted();

    // The controller of the open window, or null.
    static PermissionsWindowController* current();

    // The broker the next window's model (and requiredGranted) asks; the
    // system's own by default.
    static void setBroker(std::shared_ptr<const platform::PermissionBroker> broker);

    PermissionsModel& model() const { return *model_; }
    PermissionsWindow* window() const { return window_; }

    ~PermissionsWindowController() override;

private:
    PermissionsWindowController();
    void closed();

    std::unique_ptr<PermissionsModel> model_;
    PermissionsWindow* window_ = nullptr;
    QList<Completion> completions_;
    bool result_ = false;
};

} // namespace nuvaro::status
