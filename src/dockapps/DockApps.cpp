#include "dockapps/DockApps.h"

#include "platform/AppLog.h"
#include "platform/desktop/ProcessExecutable.h"
#include "platform/desktop/SingleInstance.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFileInfo>
#include <QThread>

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

bool isConnected(const QDBusConnection& bus, const QString& uniqueName)
{
    QDBusConnectionInterface* daemon = bus.interface();
    return daemon && daemon->isServiceRegistered(uniqueName).value();
}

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
    const QString owner = ownerOf(bus, busName);
    if (owner.isEmpty())
        return;
    QDBusMessage request = QDBusMessage::createMethodCall(owner, SingleInstance::applicationPathFor(busName),
                                                          QStringLiteral("org.freedesktop.Application"),
                                                          QStringLiteral("ActivateAction"));
    request << QStringLiteral("quit") << QVariant::fromValue(QVariantList()) << QVariant::fromValue(QVariantMap());
    request.setAutoStartService(false);
    QDBusConnection(bus).send(request);
    for (int check = 0; check < kQuitChecks; ++check) {
        if (!isConnected(bus, owner))
            return;
        sleep(kQuitCheckInterval);
    }
    if (!isConnected(bus, owner))
        return;
    force(bus, owner, bundlePath);
    sleep(kAfterForce);
}

bool DockApps::forceQuit(const QString& bundleID, const QString& bundlePath, const QDBusConnection& bus)
{
    const QString owner = ownerOf(bus, SingleInstance::busNameFor(bundleID));
    return !owner.isEmpty() && force(bus, owner, bundlePath);
}

} // namespace nuvaro::dockapps
