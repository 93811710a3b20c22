#pragma once

#include <QDBusConnection>
#include <QString>
#include <QStringList>

namespace nuvaro::platform::fp::host {

// Tells whether a D-Bus caller is one of our own executables: the bus daemon
// gives the caller's user and process id, and /proc/<pid>/exe names the
// executable the process runs, which must be one of the trusted files (the
// same file, compared by canonical path). A process that cannot be
// identified (gone, another user, an executable replaced on disk) is not
// trusted.
//
// The pid is read from the bus daemon when the call arrives; a caller that
// exits at once and whose pid is reused in between could be mistaken for
// the new process. This check keeps other applications of the same user out
// of a destructive call; it is no barrier against code already running as
// the user.
class BusCallerCheck {
public:
    explicit BusCallerCheck(QStringList trustedExecutables);

    // The trusted executables of the drive process: the application of the
    // bundle the drive runs from (HostBundle), and the file named by
    // NUVARO_DRIVE_TRUSTED_EXECUTABLE (tests name their own). Read once, at
    // start.
    static QStringList defaultTrustedExecutables();

    bool isTrusted(const QDBusConnection& bus, const QString& sender) const;

private:
    QStringList m_trusted;
};

} // namespace nuvaro::platform::fp::host
