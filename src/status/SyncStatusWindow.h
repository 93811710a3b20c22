#pragma once

#include "status/SyncStatusModel.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

class QDialog;

namespace nuvaro::status {

// The one "Sync Status" window of the process: a small floating window with
// the drive's state, three rows (uploads, storage, free up space), a
// sentence on the state, and Pause or Resume Sync, Open in File Manager and
// Done. It refreshes at every showing (asking the service for the quota)
// and every second while it is open.
// Closing only hides it; the next show() reuses it. Main thread only.
class SyncStatusWindowController : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kRefreshInterval{1000};

    // Shows the window (centred when it was hidden) in front of every
    // other, refreshed. `makeModel` runs only when no window exists yet.
    static void show(const std::function<std::unique_ptr<SyncStatusModel>()>& makeModel);
    // Refreshes the window's model when there is a window.
    static void refreshIfOpen();
    // The controller, once a window was shown.
    static SyncStatusWindowController* current();

    SyncStatusModel& model() const { return *model_; }
    QDialog* window() const { return window_; }
    bool isRefreshing() const { return timer_.isActive(); }

    ~SyncStatusWindowController() override;

private:
    explicit SyncStatusWindowController(std::unique_ptr<SyncStatusModel> model);
    void closed();

    std::unique_ptr<SyncStatusModel> model_;
    QPointer<QDialog> window_;
    QTimer timer_;
};

} // namespace nuvaro::status
