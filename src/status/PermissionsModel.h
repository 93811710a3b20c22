#pragma once

#include "status/Permissions.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

namespace nuvaro::platform {
class Defaults;
class PermissionBroker;
} // namespace nuvaro::platform

namespace nuvaro::status {

// Whether recording may start now: the screen and microphone probes, run
// synchronously (the microphone's bounded by its timeout). The camera and
// notifications play no part.
bool requiredPermissionsGranted(const platform::PermissionBroker& broker);

// The model behind the permissions window: the state of each kind as the
// broker's probes last answered, what a row's button does, and the poll that
// keeps the states fresh while the window is open. Main thread only; the
// probes run on a worker thread and their answers come back here, or are
// dropped when the model is gone.
class PermissionsModel : public QObject {
    Q_OBJECT
public:
    // Defaults key: whether the user ever asked for screen recording here.
    static constexpr const char* kScreenRequestedKey = "permissions.screenCaptureRequested";

    // Reads screenRequested from `defaults`, then refreshes once.
    explicit PermissionsModel(std::shared_ptr<const platform::PermissionBroker> broker,
                              platform::Defaults& defaults, QObject* parent = nullptr);
    ~PermissionsModel() override;

    // The last answer for each kind read so far (a kind not read yet is
    // missing).
    const QHash<PermissionKind, PermissionState>& states() const { return states_; }
    // The kind's entry in states(), CanPrompt when there is none.
    PermissionState state(PermissionKind kind) const;
    // Why the kind is not granted, as its probe said; empty when granted or
    // not read yet.
    QString help(PermissionKind kind) const;
    // Whether the kind's help was asked for (its "Open Settings").
    bool helpShown(PermissionKind kind) const { return helpShown_.contains(kind); }
    bool screenRequested() const { return screenRequested_; }

    // Screen and microphone both granted in states().
    bool requiredGranted() const;
    // Screen recording was asked for but is not in force yet.
    bool showRelaunchNote() const;

    // Probes all kinds again. Camera, microphone and screen are published
    // together when their answer arrives; notifications follow with their own
    // asynchronous answer, so that row lags one answer. Publishes only real
    // changes. A refresh asked while one is running is folded into it.
    void refresh();
    // A row's button: nothing for a granted kind; a request for one that can
    // prompt; the kind's help for one that needs the system changed.
    void act(PermissionKind kind);
    // Shows the kind's help whatever its state (it reads empty until the
    // kind's probe has answered, and for a granted kind).
    void showHelp(PermissionKind kind);

    // A refresh every second and whenever the application becomes active,
    // until stopPolling().
    void startPolling();
    void stopPolling();
    bool polling() const { return timer_ != nullptr; }

    // Starts a new instance of this program with "--replace" and quits this
    // one; when the start fails, logs "relaunch failed: ..." and keeps going.
    void relaunch();
    // The program relaunch() starts (by default this executable).
    void setRelaunchProgram(const QString& path) { relaunchProgram_ = path; }

    // Set by the window.
    std::function<void()> onContinue;
    std::function<void()> onNotNow;

Q_SIGNALS:
    void statesChanged();
    void screenRequestedChanged();
    void helpShownChanged(PermissionKind kind);
    // The last refresh's answers all arrived (tests wait for it).
    void refreshed();

private:
    struct Answer {
        PermissionState state;
        QString reason;
    };
    void publish(const QHash<PermissionKind, Answer>& answers);
    void askNotifications();

    std::shared_ptr<const platform::PermissionBroker> broker_;
    platform::Defaults& defaults_;
    QHash<PermissionKind, PermissionState> states_;
    QHash<PermissionKind, QString> reasons_;
    QSet<PermissionKind> helpShown_;
    bool screenRequested_ = false;
    bool probing_ = false;
    bool probeAgain_ = false;
    bool notificationsPending_ = false;
    QTimer* timer_ = nullptr;
    QMetaObject::Connection activeObserver_;
    QString relaunchProgram_;
};

} // namespace nuvaro::status
