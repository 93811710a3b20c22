/*
 * Answers the page's requests, ends running dock apps over D-Bus, and schedules builds and
 * removals. Requests enter through handle(), which passes them on by op and reports the outcome
 * through the reply callback. Longer work goes into a queue of jobs, each of which must call its
 * finish callback before the next can start. Once that queue is empty, the rebuild queue is
 * drained; a rebuild whose app is running waits on a bus watcher and rejoins later. Callbacks that
 * may outlive the manager hold it weakly and do nothing once it has gone.
 */
#include "dockapps/DockApps.h"

#include "dockapps/DockAppsDialogs.h"
#include "dockapps/DockAppsPaths.h"
#include "dockapps/DockAppsRules.h"
#include "dockapps/RunnerMode.h"
#include "platform/AppIdentity.h"
#include "platform/AppLog.h"
#include "platform/Defaults.h"
#include "platform/desktop/AppBundle.h"
#include "platform/desktop/ProcessExecutable.h"
#include "platform/desktop/SingleInstance.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QJsonArray>
#include <QWidget>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <sys/syscall.h>
#include <unistd.h>

namespace nuvaro::dockapps {
namespace {

using platform::SingleInstance;

// The unique connection name that owns the dock app's name; empty when
// none does.
QString ownerOf(const QDBusConnection& bus, const QString& busName)
{
    QDBusConnectionInterface* daemon = bus.interface();
    if (!daemon)
        return {};
    const QDBusReply<QString> owner = daemon->serviceOwner(busName);
    return owner.isValid() ? owner.value() : QString();
}

// The bus does not reuse a unique name, so a name that has left stays gone, even if the app is
// started again. Without a bus interface the answer is false.
bool isConnected(const QDBusConnection& bus, const QString& uniqueName)
{
    QDBusConnectionInterface* daemon = bus.interface();
    return daemon && daemon->isServiceRegistered(uniqueName).value();
}

// The bundle path is resolved through symbolic links here, but `executable` is compared as given
// and must already be resolved. A bundle that does not exist resolves to an empty path and matches
// nothing. The added slash keeps /apps/A.app from matching /apps/A.app2/run.
bool liesInside(const QString& executable, const QString& bundlePath)
{
    const QString bundle = QFileInfo(bundlePath).canonicalFilePath();
    return !executable.isEmpty() && !bundle.isEmpty() && executable.startsWith(bundle + QLatin1Char('/'));
}

// SIGKILL for the process behind `uniqueName` when its executable lies in
// the bundle. The process is held by a pidfd before its executable is read,
// and its connection is checked again after: while the connection is on
// the bus its process lives, so the pid cannot have been reused, and the
// signal goes to the process that was checked.
bool force(const QDBusConnection& bus, const QString& uniqueName, const QString& bundlePath)
{
    QDBusConnectionInterface* daemon = bus.interface();
    if (!daemon)
        return false;
    const QDBusReply<uint> pid = daemon->servicePid(uniqueName);
    if (!pid.isValid() || pid.value() == 0)
        return false;
    const int pidfd = int(::syscall(SYS_pidfd_open, pid_t(pid.value()), 0));
    // Without a pidfd, for instance when the process has already ended or the kernel lacks the
    // call, nothing is signalled; there is no fallback to the bare pid.
    if (pidfd < 0)
        return false;
    bool sent = false;
    const QString executable = platform::executableOf(pid.value());
    if (!liesInside(executable, bundlePath)) {
        appLog(QStringLiteral("dockapps: not forcing a process outside the bundle"));
    } else if (isConnected(bus, uniqueName)) {
        sent = ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0;
    }
    ::close(pidfd);
    return sent;
}

} // namespace

void DockApps::realSleep(std::chrono::milliseconds duration)
{
    QThread::msleep(duration.count());
}

void DockApps::quit(const QString& bundleID, const QString& bundlePath, const QDBusConnection& bus, const Sleep& sleep)
{
    const QString busName = SingleInstance::busNameFor(bundleID);
    // The owner is looked up once and all later steps use its unique name. A new copy that takes
    // over the bus name meanwhile is neither waited for nor killed.
    const QString owner = ownerOf(bus, busName);
    if (owner.isEmpty())
        return;
    QDBusMessage request = QDBusMessage::createMethodCall(owner, SingleInstance::applicationPathFor(busName),
                                                          QStringLiteral("org.freedesktop.Application"),
                                                          QStringLiteral("ActivateAction"));
    request << QStringLiteral("quit") << QVariant::fromValue(QVariantList()) << QVariant::fromValue(QVariantMap());
    request.setAutoStartService(false);
    // Sent without waiting for an answer, so an app that hangs cannot block here. Whether it
    // obeyed shows only in the checks below.
    QDBusConnection(bus).send(request);
    // 50 checks with 100 ms after each give the app about 5 s to leave by itself.
    for (int check = 0; check < kQuitChecks; ++check) {
        if (!isConnected(bus, owner))
            return;
        sleep(kQuitCheckInterval);
    }
    // Looks once more after the last sleep, so that an app that quit in that final interval is not
    // forced.
    if (!isConnected(bus, owner))
        return;
    force(bus, owner, bundlePath);
    sleep(kAfterForce);
}

bool DockApps::runsFromBundle(const QString& uniqueName, const QString& bundlePath) const
{
    QDBusConnectionInterface* daemon = env_.bus.interface();
    if (!daemon || uniqueName.isEmpty())
        return false;
    const QDBusReply<uint> pid = daemon->servicePid(uniqueName);
    // The connection is checked last on purpose, as in force(): if it is still on the bus after
    // the executable was read, the pid belonged to it all along.
    return pid.isValid() && pid.value() != 0 && liesInside(platform::executableOf(pid.value()), bundlePath)
           && isConnected(env_.bus, uniqueName);
}

QString DockApps::ownerOfApp(const QString& key) const
{
    return ownerOf(env_.bus, SingleInstance::busNameFor(bundleIdFor(key)));
}

bool DockApps::forceQuit(const QString& bundleID, const QString& bundlePath, const QDBusConnection& bus)
{
    const QString owner = ownerOf(bus, SingleInstance::busNameFor(bundleID));
    return !owner.isEmpty() && force(bus, owner, bundlePath);
}

namespace {

QJsonObject failure(const char* word)
{
    return QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), QLatin1String(word)}};
}

} // namespace

DockApps::Environment DockApps::Environment::current()
{
    Environment environment;
    environment.hostAppPath = platform::bundles::mainBundle().value_or(QString());
    const std::optional<QJsonObject> info =
        environment.hostAppPath.isEmpty() ? std::nullopt : platform::bundles::infoOf(environment.hostAppPath);
    environment.hostBundleId = (info ? platform::bundles::identifierOf(*info) : std::nullopt)
                                   .value_or(QString::fromLatin1(kHostBundleIdDefault));
    return environment;
}

DockApps::DockApps() : DockApps(Environment::current()) {}

DockApps::DockApps(Environment environment)
    : env_(std::move(environment)),
      registry_(env_.defaults ? *env_.defaults : platform::Defaults::standard()),
      self_(std::make_shared<DockApps*>(this)),
      bridge_(self_)
{
    // Fills what the given environment left empty, so that the rest of the class can use these
    // members without checking them.
    if (env_.hostBundleId.isEmpty())
        env_.hostBundleId = QString::fromLatin1(kHostBundleIdDefault);
    if (!env_.quitSleep)
        env_.quitSleep = realSleep;
    if (!env_.build) {
        // Captures a copy of the bus and not the manager, because the builder runs on a worker
        // thread and may still be running when the manager is destroyed.
        env_.build = [bus = env_.bus](const ShimBuilder::Spec& spec, const QString& host, const QString& destination) {
            return ShimBuilder::build(spec, host, destination, bus);
        };
    }
    token = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    isSignedIn = [] { return false; };
    showSignIn = [] {};
    mainWindow = []() -> QWidget* { return nullptr; };
}

// Builds still running on the pool end on their own; what they report is
// dropped (self_ is gone).
DockApps::~DockApps() = default;

void DockApps::handle(const QString& op, const QJsonObject& body, const Reply& reply)
{
    if (op == QLatin1String("capabilities"))
        capabilities(reply);
    else if (op == QLatin1String("pin"))
        pin(body, reply);
    else if (op == QLatin1String("unpin"))
        unpin(body, reply);
    else
        reply(failure("invalid"));
}

void DockApps::capabilities(const Reply& reply)
{
    QStringList keys;
    const QMap<QString, DockAppEntry> entries = registry_.all();
    for (const DockAppEntry& entry : entries) {
        // A bundle deleted by hand is not offered, but stays registered.
        if (QFileInfo::exists(entry.path()))
            keys.append(entry.key);
    }
    keys.sort();
    reply(QJsonObject{
        {QStringLiteral("v"), 1},
        {QStringLiteral("pin"), true},
        {QStringLiteral("pinned"), QJsonArray::fromStringList(keys)},
    });
}

void DockApps::unpin(const QJsonObject& body, const Reply& reply)
{
    const QJsonValue key = body.value(QLatin1String("key"));
    if (!key.isString() || !isValidKey(key.toString())) {
        reply(failure("invalid"));
        return;
    }
    // A confirmation on screen does not hold a removal back.
    if (busy()) {
        reply(failure("busy"));
        return;
    }
    // The reply is captured by value because the removal can end long after this call has
    // returned. A bundle that stayed is reported to the page as "io".
    remove(key.toString(), [reply](Removal result) {
        if (result == Removal::Done)
            reply(QJsonObject{{QStringLiteral("ok"), true}});
        else
            reply(failure(result == Removal::Busy ? "busy" : "io"));
    });
}

void DockApps::alert(const QString& title, const QString& message)
{
    if (presentAlert) {
        presentAlert(title, message);
        return;
    }
    dialogs::showAlert(mainWindow ? mainWindow() : nullptr, title, message);
}

// While a job runs, the new one is only stored; the end of the running job leads to it.
void DockApps::enqueue(Job job)
{
    jobs_.push_back(std::move(job));
    if (!jobRunning_)
        runNextJob();
}

void DockApps::runNextJob()
{
    // Two calls can meet here: a finished job clears the flag and schedules this method, and an
    // enqueue() before the timer fires starts the next job first. The timer's call then finds the
    // flag set and must not start a second one.
    if (jobRunning_)
        return;
    // The serial queue has run dry, which is the moment waiting rebuilds may start.
    if (jobs_.empty()) {
        drainRegen();
        return;
    }
    // Set before the job is called, since a job may finish synchronously and clear the flag at
    // once. Setting it afterwards would leave the queue blocked.
    jobRunning_ = true;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    std::weak_ptr<DockApps*> weak = self_;
    job([weak] {
        const auto self = weak.lock();
        if (!self)
            return;
        (*self)->jobRunning_ = false;
        // After the finished job's caller has heard of it.
        QTimer::singleShot(0, [weak] {
            if (const auto again = weak.lock())
                (*again)->runNextJob();
        });
    });
}

bool DockApps::isRunning(const QString& key) const
{
    QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    ask << SingleInstance::busNameFor(bundleIdFor(key));
    // The bus daemon answers at once; a daemon that does not is taken to
    // say no one runs it.
    constexpr int kDaemonTimeoutMs = 2000;
    const QDBusMessage answer = QDBusConnection(env_.bus).call(ask, QDBus::Block, kDaemonTimeoutMs);
    // An error or a timeout is not a reply message and so counts as not running.
    return answer.type() == QDBusMessage::ReplyMessage && answer.arguments().value(0).toBool();
}

void DockApps::regenerateWhenIdle(const QString& key)
{
    // A key removed while its app was still running ends here when the watcher fires.
    if (!registry_.entry(key))
        return;
    if (isRunning(key)) {
        // One watcher per key is enough: further requests while the app runs lead to the same
        // single rebuild.
        if (waitingForQuit_.count(key))
            return;
        auto watcher = std::make_unique<QDBusServiceWatcher>(SingleInstance::busNameFor(bundleIdFor(key)), env_.bus,
                                                             QDBusServiceWatcher::WatchForUnregistration);
        std::weak_ptr<DockApps*> weak = self_;
        QObject::connect(watcher.get(), &QDBusServiceWatcher::serviceUnregistered, watcher.get(), [weak, key] {
            const auto self = weak.lock();
            if (!self)
                return;
            // The watcher goes after this slot has returned.
            auto found = (*self)->waitingForQuit_.find(key);
            if (found == (*self)->waitingForQuit_.end())
                return;
            // The entry must be erased before the call below, which would otherwise find it and
            // return. That call asks the bus again, so an app that was restarted in the meantime
            // gets a new watcher instead of a rebuild.
            found->second.release()->deleteLater();
            (*self)->waitingForQuit_.erase(found);
            (*self)->regenerateWhenIdle(key);
        });
        waitingForQuit_.emplace(key, std::move(watcher));
        return;
    }
    // A key waits in the queue at most once, so repeated requests before its turn cause one build.
    if (!regenQueue_.contains(key))
        regenQueue_.append(key);
    drainRegen();
}

void DockApps::drainRegen()
{
    // A build that generate() queues makes busy() true and ends the loop; runNextJob() comes back
    // here when the queue is empty. If generate() fails at once and queues nothing, the loop goes
    // on to the next key.
    while (!busy() && !regenQueue_.isEmpty()) {
        const QString key = regenQueue_.takeFirst();
        // Read anew, because the entry may have been changed or removed while its key was waiting.
        std::optional<DockAppEntry> entry = registry_.entry(key);
        if (!entry)
            continue;
        // The app may have been started since it was queued; it then goes back to waiting for its
        // end.
        if (isRunning(key)) {
            regenerateWhenIdle(key);
            continue;
        }
        const QString old = entry->hostVersion;
        // Changes this local copy only; the registry is not written here. The old version is saved
        // above for the log line.
        entry->hostVersion = hostVersion();
        std::optional<QImage> icon;
        QFile file(paths::iconPath(key));
        // Without a readable icon file `icon` stays none, and the build keeps the host's icon. The
        // bytes are encoded first because iconImage() is given base64 text.
        if (file.open(QIODevice::ReadOnly))
            icon = rules::iconImage(QString::fromLatin1(file.readAll().toBase64()));
        const QString now = entry->hostVersion;
        generate(*entry, icon, [key, old, now](std::optional<ShimError> error) {
            if (!error)
                appLog(QStringLiteral("dockapps: regenerated %1 %2->%3").arg(key, old, now));
        });
    }
}

} // namespace nuvaro::dockapps
