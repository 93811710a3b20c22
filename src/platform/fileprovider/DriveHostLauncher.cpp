/*
 * Starts the drive host process, watches its bus name and tells callers when the drive is served.
 * ensureRunning() queues a callback and start() decides whether to wait, to report success or to
 * launch(); the name appearing, the process ending, a failed start or a timeout then empties the
 * queue through finishWaiters(). Once a host has been wanted, losing the name or the process leads
 * to scheduleRestart(), whose timer comes back to start(). Separately, the health ping and the
 * linger timer find a host that is stuck and go through replaceStuckHost(). The state is shared
 * without locks, since it all runs on one event loop.
 */
#include "platform/fileprovider/DriveHostLauncher.h"

#include "platform/AppLog.h"
#include "platform/desktop/HostBundle.h"
#include "platform/fileprovider/DriveBus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QPointer>
#include <QProcess>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace nuvaro::platform::fp {

QString DriveHostLauncher::defaultExecutable()
{
    const QByteArray configured = qgetenv("NUVARO_DRIVE_EXECUTABLE");
    if (!configured.isEmpty())
        return QString::fromLocal8Bit(configured);
    return HostBundle::plugInPath(QStringLiteral("nuvaro-drive"));
}

DriveHostLauncher& DriveHostLauncher::shared()
{
    // The application object owns the launcher and deletes it; the QPointer then turns null
    // instead of dangling.
    static QPointer<DriveHostLauncher> instance;
    if (!instance)
        instance = new DriveHostLauncher(defaultExecutable(), QCoreApplication::instance());
    return *instance;
}

Error DriveHostLauncher::unavailableError()
{
    return Error(QStringLiteral("NuvaroDriveLauncherErrorDomain"), 1, QStringLiteral("the drive host (nuvaro-drive) is not running"));
}

DriveHostLauncher::DriveHostLauncher(QString executable, QObject* parent)
    : QObject(parent), executable_(std::move(executable))
{
    watcher_ = new QDBusServiceWatcher(DriveBus::serviceName(), QDBusConnection::sessionBus(),
                                       QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration,
                                       this);
    connect(watcher_, &QDBusServiceWatcher::serviceRegistered, this, &DriveHostLauncher::hostRegistered);
    connect(watcher_, &QDBusServiceWatcher::serviceUnregistered, this, &DriveHostLauncher::hostUnregistered);
    startTimeout_.setSingleShot(true);
    connect(&startTimeout_, &QTimer::timeout, this, [this] {
        appLog(QStringLiteral("drive: nuvaro-drive did not serve the drive within %1 s")
                   .arg(std::chrono::duration_cast<std::chrono::seconds>(kStartTimeout).count()));
        // Only the waiters give up: the process runs on, and hostRegistered() still takes note if
        // it gets the name later.
        finishWaiters(false);
    });
    restartTimer_.setSingleShot(true);
    connect(&restartTimer_, &QTimer::timeout, this, &DriveHostLauncher::start);
    connect(&healthTimer_, &QTimer::timeout, this, &DriveHostLauncher::checkHealth);
    lingerTimer_.setSingleShot(true);
    connect(&lingerTimer_, &QTimer::timeout, this, [this] {
        // Checked again because the host may have ended or taken the name back while the timer
        // ran.
        if (!wanted_ || !process_ || process_->state() == QProcess::NotRunning || isHostRunning())
            return;
        appLog(QStringLiteral("drive: the drive host left the bus but does not end; starting another"));
        replaceStuckHost();
    });
}

void DriveHostLauncher::setHealthInterval(std::chrono::milliseconds interval)
{
    healthInterval_ = interval;
    if (healthTimer_.isActive())
        healthTimer_.start(healthInterval_);
}

DriveHostLauncher::~DriveHostLauncher()
{
    wanted_ = false;
    if (!process_ || process_->state() == QProcess::NotRunning)
        return;
    // Otherwise processEnded() would run from inside waitForFinished(), on a launcher that is
    // being destroyed.
    process_->disconnect(this);
    // SIGTERM: the host unmounts its folders on the way out; a kill would
    // leave them mounted and dead.
    process_->terminate();
    if (!process_->waitForFinished(int(kStopTimeout.count()))) {
        process_->kill();
        process_->waitForFinished();
    }
}

bool DriveHostLauncher::isHostRunning() const
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    // Asks the bus and blocks for the answer; a failed query counts as no host.
    const auto owned = bus.interface()->isServiceRegistered(DriveBus::serviceName());
    return owned.isValid() && owned.value();
}

qint64 DriveHostLauncher::processId() const
{
    return process_ && process_->state() != QProcess::NotRunning ? process_->processId() : 0;
}

void DriveHostLauncher::ensureRunning(std::function<void(bool)> ready)
{
    wanted_ = true;
    if (!healthTimer_.isActive())
        healthTimer_.start(healthInterval_);
    if (isHostRunning()) {
        QTimer::singleShot(0, this, [ready = std::move(ready)] {
            if (ready)
                ready(true);
        });
        return;
    }
    // Queued before start(), which looks at the queue to decide on the timeout. An empty callback
    // is queued too and skipped when the queue is answered.
    waiters_.push_back(std::move(ready));
    // Someone waits: a restart pending after a crash happens now.
    restartTimer_.stop();
    start();
}

void DriveHostLauncher::start()
{
    if (process_ && process_->state() != QProcess::NotRunning) {
        // A waiter that joins a running timeout shares what is left of it: 4 s after the launch,
        // that is 6 s. If the timeout has already passed, a new one starts.
        if (!waiters_.empty() && !startTimeout_.isActive())
            startTimeout_.start(kStartTimeout);
        // It served, and left the name: it is ending, or stuck ending.
        if (wanted_ && served_ && !lingerTimer_.isActive())
            lingerTimer_.start(kStopTimeout);
        return;
    }
    if (isHostRunning()) {
        finishWaiters(true);
        return;
    }
    launch();
}

// Expects that no live process is left in process_: start() returns early for one, and
// replaceStuckHost() lets go of it first.
void DriveHostLauncher::launch()
{
    lingerTimer_.stop();
    served_ = false;
    if (process_)
        process_->deleteLater();
    process_ = new QProcess(this);
    process_->setProgram(executable_);
    process_->setProcessChannelMode(QProcess::ForwardedChannels);
    // Taken before the fork, for the child to compare with. The kernel ties the death signal to
    // the thread that started the child, so this has to run on a thread that lasts as long as the
    // application.
    const pid_t application = getpid();
    process_->setChildProcessModifier([application] {
        // Should the application die without ending the host, the kernel
        // ends it as the session's end would (it unmounts on SIGTERM).
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // Had the application died before prctl() took effect, no signal would come; the child
        // sees a different parent and leaves.
        if (::getppid() != application)
            ::_exit(1);
    });
    connect(process_, &QProcess::finished, this, &DriveHostLauncher::processEnded);
    // A failed start is not followed by finished(), so the waiters are answered here. Other
    // errors, such as a crash, reach processEnded().
    connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        appLog(QStringLiteral("drive: cannot start nuvaro-drive (%1)").arg(process_->errorString()));
        finishWaiters(false);
    });
    ++starts_;
    upSince_.start();
    // Armed before the process starts, because a start that fails at once stops this timer through
    // finishWaiters().
    startTimeout_.start(kStartTimeout);
    process_->start();
}

void DriveHostLauncher::hostRegistered()
{
    if (process_ && process_->state() != QProcess::NotRunning)
        served_ = true;
    Q_EMIT hostAppeared();
    finishWaiters(true);
}

void DriveHostLauncher::hostUnregistered()
{
    Q_EMIT hostVanished();
    if (!wanted_)
        return;
    appLog(QStringLiteral("drive: the drive host ended; starting it again"));
    // The process may outlive its name: start() then finds it alive and arms the linger timer, and
    // processEnded() schedules again once it is gone.
    scheduleRestart();
}

void DriveHostLauncher::processEnded()
{
    if (isHostRunning()) {
        // Another host had the name first; it serves the drive.
        finishWaiters(true);
        return;
    }
    if (!waiters_.empty()) {
        appLog(QStringLiteral("drive: nuvaro-drive ended before it served the drive (status %1)").arg(process_->exitCode()));
        finishWaiters(false);
    }
    if (wanted_)
        scheduleRestart();
}

void DriveHostLauncher::scheduleRestart()
{
    // One ending can arrive twice, as a lost name and as a finished process; it must double the
    // delay only once.
    if (restartTimer_.isActive())
        return;
    // Quick failures wait 0.5, 1, 2, 4, 8, 16 and then 30 s each; a host that ends 30 s or more
    // after its launch brings the wait back to 0.5 s.
    if (upSince_.isValid() && upSince_.elapsed() >= kStableRun.count())
        restartDelay_ = kFirstRestartDelay;
    restartTimer_.start(restartDelay_);
    restartDelay_ = std::min(restartDelay_ * 2, kMaxRestartDelay);
}

void DriveHostLauncher::checkHealth()
{
    // A host coming up is not asked yet: it may wait for a stuck one it
    // takes over from.
    if (!wanted_ || pinging_ || (process_ && process_->state() != QProcess::NotRunning && !served_) || !isHostRunning())
        return;
    const QDBusMessage ping = DriveBus::peerPing(DriveBus::serviceName());
    const QDBusPendingCall call = QDBusConnection::sessionBus().asyncCall(ping, int(kAnswerTimeout.count()));
    pinging_ = true;
    auto* watcher = new QDBusPendingCallWatcher(call, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* answer) {
        answer->deleteLater();
        pinging_ = false;
        // An answered ping has the type NoError and so returns below as well.
        const QDBusError::ErrorType error = answer->error().type();
        // Another error: the name changed hands meanwhile.
        if ((error != QDBusError::NoReply && error != QDBusError::Timeout) || !wanted_ || !isHostRunning())
            return;
        appLog(QStringLiteral("drive: the drive host does not answer; starting another to take over"));
        replaceStuckHost();
    });
}

void DriveHostLauncher::replaceStuckHost()
{
    if (process_ && process_->state() != QProcess::NotRunning) {
        // The new host ends it; it is let go once it has ended (no kill
        // hurries a process that waits in the kernel).
        QProcess* stuck = std::exchange(process_, nullptr);
        // The old process ending later must not run processEnded(), which would act on the new
        // one.
        stuck->disconnect(this);
        // A QProcess kills its process when destroyed, so the launcher must no longer own this
        // one.
        stuck->setParent(nullptr);
        connect(stuck, &QProcess::finished, stuck, &QObject::deleteLater);
    }
    // Not start(), which would return without launching while the stuck host still owns the name.
    launch();
}

void DriveHostLauncher::finishWaiters(bool ready)
{
    startTimeout_.stop();
    // Emptying the queue first answers each waiter once: a process that ends after the timeout
    // finds nobody left to tell.
    std::vector<std::function<void(bool)>> waiters = std::exchange(waiters_, {});
    // Never inside the caller's ensureRunning() (a start can fail at once).
    QTimer::singleShot(0, this, [waiters = std::move(waiters), ready] {
        for (const auto& waiter : waiters)
            if (waiter)
                waiter(ready);
    });
}

} // namespace nuvaro::platform::fp
