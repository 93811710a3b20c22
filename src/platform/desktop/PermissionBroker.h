#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

namespace nuvaro::platform {

// What the system really offers for one capability. Linux asks the user for
// no consent, so "granted" means the thing works from this process now, and
// anything else carries why not.
struct ProbeAnswer {
    bool granted = false;
    // Why it is not granted, in the user's words; empty when granted.
    QString reason;
};

// Answers the permission questions of recording and Hand Control from real
// probes of the session: the X display, the sound server, the camera nodes
// and the notification server. Every probe is bounded; none of them asks the
// user anything. Main thread for the asynchronous probe; the synchronous ones
// from any thread.
class PermissionBroker {
public:
    struct Config {
        // The X display to probe; empty for $DISPLAY.
        QByteArray display{};
        // The PulseAudio server; empty for libpulse's default ($PULSE_SERVER,
        // then the user's runtime folder). Never autospawned.
        QByteArray pulseServer{};
        std::chrono::milliseconds pulseTimeout{1000};
        // Where the camera nodes (video0, video1...) live.
        QString deviceFolder = QStringLiteral("/dev");
        // The bus asked for the notification server; an unset one means the
        // session bus.
        QString notificationService = QStringLiteral("org.freedesktop.Notifications");
    };

    PermissionBroker();
    explicit PermissionBroker(Config config, QDBusConnection bus = QDBusConnection::sessionBus());
    virtual ~PermissionBroker();

    // An X11 session (not Wayland) where a 1x1 image of the root window can
    // be read.
    virtual ProbeAnswer screen() const;
    // The sound server answers within the timeout.
    virtual ProbeAnswer microphone() const;
    // Some camera node can be opened for reading by this user.
    virtual ProbeAnswer camera() const;
    // An X11 display with the XTest extension (synthetic input).
    virtual ProbeAnswer inputControl() const;
    // Whether a server owns the notification name, asked without blocking;
    // `done` runs on the main thread unless `context` is gone by then.
    virtual void notifications(QObject* context, std::function<void(ProbeAnswer)> done) const;

    const Config& config() const { return config_; }

private:
    Config config_;
    QDBusConnection bus_;
};

} // namespace nuvaro::platform
