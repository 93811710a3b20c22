#include "support/PrivatePulse.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

namespace nuvaro::test {

namespace {

QProcessEnvironment pulseEnvironment(const QString& runtime)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), runtime);
    env.insert(QStringLiteral("HOME"), runtime);
    env.remove(QStringLiteral("PULSE_SERVER"));
    return env;
}

} // namespace

PrivatePulse::PrivatePulse()
{
    if (!dir_.isValid())
        return;
    const QString socket = dir_.filePath(QStringLiteral("native"));
    QProcess pulse;
    pulse.setProcessEnvironment(pulseEnvironment(dir_.path()));
    pulse.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    pulse.start(QStringLiteral("pulseaudio"),
                {QStringLiteral("-n"), QStringLiteral("--daemonize=yes"), QStringLiteral("--exit-idle-time=-1"),
                 QStringLiteral("--realtime=no"), QStringLiteral("--high-priority=no"),
                 QStringLiteral("--use-pid-file=yes"), QStringLiteral("--system=no"),
                 QStringLiteral("--disallow-exit=no"),
                 QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=") + socket,
                 QStringLiteral("--load=module-null-sink")});
    if (!pulse.waitForFinished(15000) || pulse.exitCode() != 0)
        return;
    for (QDeadlineTimer deadline(10000); !deadline.hasExpired(); QThread::msleep(20)) {
        if (QFile::exists(socket)) {
            server_ = "unix:" + QFile::encodeName(socket);
            return;
        }
    }
}

PrivatePulse::~PrivatePulse()
{
    if (!dir_.isValid())
        return;
    QProcess kill;
    kill.setProcessEnvironment(pulseEnvironment(dir_.path()));
    kill.start(QStringLiteral("pulseaudio"), {QStringLiteral("--kill")});
    kill.waitForFinished(5000);
}

QByteArray PrivatePulse::deadServer() const
{
    return "unix:" + QFile::encodeName(dir_.filePath(QStringLiteral("nobody-here")));
}

} // namespace nuvaro::test
