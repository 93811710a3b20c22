/*
 * Decides whether a bus caller is accepted by resolving its bus name to a user id, a process id
 * and finally an executable path, which must be in a list fixed at construction. Every step that
 * yields no answer ends in refusal.
 */
#include "platform/fileprovider/host/BusCallerCheck.h"

#include "platform/desktop/HostBundle.h"
#include "platform/desktop/ProcessExecutable.h"

#include <QDBusConnectionInterface>
#include <QFileInfo>

#include <unistd.h>

namespace nuvaro::platform::fp::host {

BusCallerCheck::BusCallerCheck(QStringList trustedExecutables)
{
    for (const QString& path : trustedExecutables) {
        const QString canonical = QFileInfo(path).canonicalFilePath();
        // canonicalFilePath() is empty for a file that does not exist, so such a path is dropped,
        // and creating the file later does not add it.
        if (!canonical.isEmpty())
            m_trusted << canonical;
    }
}

QStringList BusCallerCheck::defaultTrustedExecutables()
{
    QStringList trusted{HostBundle::applicationExecutablePath()};
    const QString extra = qEnvironmentVariable("NUVARO_DRIVE_TRUSTED_EXECUTABLE");
    if (!extra.isEmpty())
        trusted << extra;
    return trusted;
}

bool BusCallerCheck::isTrusted(const QDBusConnection& bus, const QString& sender) const
{
    QDBusConnectionInterface* daemon = bus.interface();
    // An empty list refuses every caller before the bus is asked.
    if (!daemon || sender.isEmpty() || m_trusted.isEmpty())
        return false;
    const QDBusReply<uint> uid = daemon->serviceUid(sender);
    if (!uid.isValid() || uid.value() != ::geteuid())
        return false;
    const QDBusReply<uint> pid = daemon->servicePid(sender);
    if (!pid.isValid())
        return false;
    const QString executable = platform::executableOf(pid.value());
    // An unknown executable comes back as an empty path and is refused.
    return !executable.isEmpty() && m_trusted.contains(executable);
}

} // namespace nuvaro::platform::fp::host
