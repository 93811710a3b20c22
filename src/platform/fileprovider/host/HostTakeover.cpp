#include "platform/fileprovider/host/HostTakeover.h"

#include "platform/fileprovider/DriveBus.h"
#include "platform/desktop/ProcessExecutable.h"
#include "platform/fileprovider/host/ConnectionKeeper.h"
#include "platform/fileprovider/host/FuseMount.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTimer>

#include <csignal>
#include <unistd.h>

namespace nuvaro::platform::fp::host {

Q_LOGGING_CATEGORY(lcDriveTakeover, "nuvaro.drive.takeover")

namespace {

// How long a host killed here may take to leave the bus once its stuck
// threads are freed.
constexpr std::chrono::milliseconds kReleaseTimeout{10000};

bool registerName(QDBusConnection& bus, const QString& name)
{
    const auto reply = bus.interface()->registerService(name, QDBusConnectionInterface::DontQueueService,
                                                        QDBusConnectionInterface::DontAllowReplacement);
    return reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
}

// Waits (with an event loop) until `name` has no owner, up to `timeout`.
void waitForRelease(QDBusConnection& bus, const QString& name, std::chrono::milliseconds timeout)
{
    QEventLoop loop;
    QDBusServiceWatcher watcher(name, bus, QDBusServiceWatcher::WatchForUnregistration);
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceUnregistered, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    if (bus.interface()->isServiceRegistered(name).value())
        loop.exec();
}

} // namespace

HostTakeover::Outcome HostTakeover::claim(QDBusConnection bus, const QString& serviceName, const QString& mountParent,
                                          std::chrono::milliseconds answerTimeout)
{
    QDBusConnectionInterface* daemon = bus.interface();
    if (!bus.isConnected() || !daemon)
        return Outcome::Failed;
    if (registerName(bus, serviceName))
        return Outcome::Claimed;
    const QDBusReply<QString> owner = daemon->serviceOwner(serviceName);
    if (!owner.isValid())
        return registerName(bus, serviceName) ? Outcome::Claimed : Outcome::Failed;
    const QDBusMessage ping = DriveBus::peerPing(owner.value());
    if (bus.call(ping, QDBus::Block, int(answerTimeout.count())).type() == QDBusMessage::ReplyMessage)
        return Outcome::OtherServes;

    const QDBusReply<uint> uid = daemon->serviceUid(owner.value());
    const QDBusReply<uint> pid = daemon->servicePid(owner.value());
    const QString ours = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    if (!uid.isValid() || uid.value() != ::geteuid() || !pid.isValid() || pid.value() == 0
        || platform::executableOf(pid.value()) != ours) {
        qCWarning(lcDriveTakeover) << "the drive's bus name is held by a process that does not answer and is not a drive host of ours";
        return Outcome::Failed;
    }
    qCWarning(lcDriveTakeover) << "the drive host" << pid.value() << "does not answer: taking over";
    ::kill(pid_t(pid.value()), SIGKILL);
    // A thread stuck in the kernel outlives the kill until the requests it
    // waits for fail: its connections are aborted where this process may,
    // and the requests they still hold are failed here where its keeper
    // (which does that) went with it.
    FuseMount::abortMountsIn(mountParent);
    ConnectionKeeper::freeStuckThreads(pid.value(), kReleaseTimeout);
    waitForRelease(bus, serviceName, kReleaseTimeout);
    return registerName(bus, serviceName) ? Outcome::Claimed : Outcome::Failed;
}

} // namespace nuvaro::platform::fp::host
