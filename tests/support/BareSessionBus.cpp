/*
 * Runs a private dbus-daemon as a child process, from a configuration written to a temporary
 * folder, and takes the bus address from the first line the daemon prints. Each early return in
 * the constructor leaves the address empty, which is how callers learn of a failure. The
 * constructor flag decides whether the kernel or the destructor ends the daemon.
 */
#include "support/BareSessionBus.h"

#include <QFile>

#include <csignal>

#include <sys/prctl.h>

namespace nuvaro::test {

BareSessionBus::BareSessionBus(bool forTheProcess) : forTheProcess_(forTheProcess)
{
    if (!dir_.isValid())
        return;
    const QString config = dir_.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
                   .arg(dir_.path())
                   .toUtf8());
    // Flushes the configuration to disk before the daemon reads it.
    file.close();

    daemon_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Ended when the thread that starts it ends: the main thread, for the
    // process's bus.
    if (forTheProcess_)
        daemon_->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // Without forking, the daemon stays the direct child, so both the death signal and terminate()
    // reach it.
    daemon_->start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                   QStringLiteral("--print-address=1")});
    if (!daemon_->waitForStarted(5000))
        return;
    // Ends at a full line, or when 5 seconds bring no output or the daemon exits.
    while (!daemon_->canReadLine() && daemon_->waitForReadyRead(5000)) {
    }
    address_ = QString::fromUtf8(daemon_->readLine()).trimmed();
}

BareSessionBus::~BareSessionBus()
{
    if (forTheProcess_) {
        // The kernel ends it with the process; QProcess's destructor, which
        // would kill it, never runs.
        static_cast<void>(daemon_.release());
        return;
    }
    if (daemon_->state() != QProcess::NotRunning) {
        daemon_->terminate();
        if (!daemon_->waitForFinished(5000))
            daemon_->kill();
    }
}

QString BareSessionBus::unreachableAddress() const
{
    return QStringLiteral("unix:path=") + dir_.filePath(QStringLiteral("no-bus-here"));
}

} // namespace nuvaro::test
