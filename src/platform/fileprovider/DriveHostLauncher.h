#pragma once

#include "platform/fileprovider/FileProviderError.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <vector>

class QDBusServiceWatcher;
class QProcess;

namespace nuvaro::platform::fp {

// Keeps a drive host (nuvaro-drive) on the session bus for the application:
// started when a domain is first needed, started again when it ends. Never
// two: nothing is started while the bus name has an owner or a host started
// here is still coming up, and the host itself claims its name before it
// touches its replica, so one started meanwhile by someone else exits.
//
// A host that holds the name but stops answering (stopped, hung, or killed
// while a thread of it waits in the kernel) is replaced: the bus name's
// owner is pinged every healthInterval(), and one that does not answer
// within kAnswerTimeout, or a host started here that left the name but has
// not ended kStopTimeout later, gets a new host started beside it, which
// takes over from it (it ends the old one and its mounts).
//
// A host started here ends with the application: it is asked to end
// (SIGTERM, on which it unmounts its folders) when the launcher is
// destroyed, and the kernel sends it the same signal should the application
// die first. Main thread only.
class DriveHostLauncher : public QObject {
    Q_OBJECT
public:
    // NUVARO_DRIVE_EXECUTABLE when set, else "nuvaro-drive" among the
    // bundle's host-only executables (HostBundle::plugInPath).
    static QString defaultExecutable();

    // The application's launcher, for defaultExecutable(), made on first use
    // and destroyed with the application object.
    static DriveHostLauncher& shared();

    // The error a request reports when no host could be reached.
    static Error unavailableError();

    explicit DriveHostLauncher(QString executable, QObject* parent = nullptr);
    // Ends the host started here, waiting up to kStopTimeout for it to
    // unmount, then kills it.
    ~DriveHostLauncher() override;

    // Calls `ready` on a later turn of the event loop: true once a host owns
    // the drive's bus name (at once when one does), false when none did
    // within kStartTimeout or the executable could not be started. From the
    // first call on, a host that ends (or loses its name) is started again,
    // after kFirstRestartDelay, doubling up to kMaxRestartDelay while it
    // keeps ending within kStableRun of its start.
    void ensureRunning(std::function<void(bool)> ready);

    // True while a host owns the bus name.
    bool isHostRunning() const;

    // How many times a host was started here.
    int starts() const { return starts_; }
    // The process id of the host started here; 0 when it is not running.
    qint64 processId() const;

    static constexpr std::chrono::milliseconds kStartTimeout{10000};
    static constexpr std::chrono::milliseconds kStopTimeout{10000};
    static constexpr std::chrono::milliseconds kFirstRestartDelay{500};
    static constexpr std::chrono::milliseconds kMaxRestartDelay{30000};
    static constexpr std::chrono::milliseconds kStableRun{30000};
    static constexpr std::chrono::milliseconds kAnswerTimeout{5000};

    // How often a running host is asked whether it still answers (30 s).
    std::chrono::milliseconds healthInterval() const { return healthInterval_; }
    void setHealthInterval(std::chrono::milliseconds interval);

Q_SIGNALS:
    // A host took the bus name.
    void hostAppeared();
    // The host left the bus name (ended, or crashed).
    void hostVanished();

private:
    void start();
    void launch();
    void hostRegistered();
    void hostUnregistered();
    void processEnded();
    void finishWaiters(bool ready);
    void scheduleRestart();
    void checkHealth();
    // Starts a host beside one that no longer serves.
    void replaceStuckHost();

    QString executable_;
    QProcess* process_ = nullptr;
    QDBusServiceWatcher* watcher_ = nullptr;
    std::vector<std::function<void(bool)>> waiters_;
    QTimer startTimeout_;
    QTimer restartTimer_;
    QTimer healthTimer_;
    // Runs while a host started here outlives its bus name.
    QTimer lingerTimer_;
    std::chrono::milliseconds healthInterval_{30000};
    bool pinging_ = false;
    // The host started here took the bus name.
    bool served_ = false;
    QElapsedTimer upSince_;
    std::chrono::milliseconds restartDelay_ = kFirstRestartDelay;
    bool wanted_ = false;
    int starts_ = 0;
};

} // namespace nuvaro::platform::fp
