#include "platform/fileprovider/host/BusCallerCheck.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace nuvaro::platform::fp::host {

BusCallerCheck::BusCallerCheck(QStringList trustedExecutables)
{
    for (const QString& path : trustedExecutables) {
        const QString canonical = QFileInfo(path).canonicalFilePath();
        if (!canonical.isEmpty())
            m_trusted << canonical;
    }
}

QStringList BusCallerCheck::defaultTrustedExecutables()
{
    QStringList trusted{QCoreApplication::applicationDirPath() + QStringLiteral("/nuvaro-desktop")};
    const QString extra = qEnvironmentVariable("NUVARO_DRIVE_TRUSTED_EXECUTABLE");
    if (!extra.isEmpty())
        trusted << extra;
    return trusted;
}

QString BusCallerCheck::executableOf(quint32 pid)
{
    if (pid == 0)
        return {};
    // The link's target names a file that still exists only when the process
    // runs the executable as installed; " (deleted)" targets fail below.
    const QString link = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    if (link.isEmpty())
        return {};
    return QFileInfo(link).canonicalFilePath();
}

bool BusCallerCheck::isTrusted(const QDBusConnection& bus, const QString& sender) const
{
    QDBusConnectionInterface* daemon = bus.interface();
    if (!daemon || sender.isEmpty() || m_trusted.isEmpty())
        return false;
    const QDBusReply<uint> uid = daemon->serviceUid(sender);
    if (!uid.isValid() || uid.value() != ::geteuid())
        return false;
    const QDBusReply<uint> pid = daemon->servicePid(sender);
    if (!pid.isValid())
        return false;
    const QString executable = executableOf(pid.value());
    return !executable.isEmpty() && m_trusted.contains(executable);
}

} // namespace nuvaro::platform::fp::host
