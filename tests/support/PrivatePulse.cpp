/*
 * Runs a pulseaudio daemon for one test and drives it through the pactl and paplay programs. The
 * constructor starts the daemon in the temporary folder and sets `server_` once its socket exists;
 * an empty `server_` marks a failed start, and the methods that talk to the server then give up.
 * Microphones and the stream count go through runPactl(), while playTone() writes a WAV file and
 * leaves the rest to play().
 */
#include "support/PrivatePulse.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <QtEndian>

#include <cmath>
#include <numbers>

namespace nuvaro::test {

namespace {

// Used both to start and to stop the daemon: pulseaudio finds a running server by the pid file in
// its runtime folder, so `--kill` must see the same paths as the start did.
QProcessEnvironment pulseEnvironment(const QString& runtime)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), runtime);
    env.insert(QStringLiteral("HOME"), runtime);
    env.remove(QStringLiteral("PULSE_SERVER"));
    // A server takes a well-known name on the session bus and gives up when
    // another one holds it: keep it off the test session's shared bus.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + runtime + QStringLiteral("/no-bus"));
    return env;
}

// Runs pactl against `server`; its standard output into `output`.
bool runPactl(const QByteArray& server, const QStringList& arguments, QByteArray* output = nullptr)
{
    if (server.isEmpty())
        return false;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PULSE_SERVER"), QString::fromUtf8(server));
    QProcess run;
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    run.start(QStringLiteral("pactl"), arguments);
    // A timeout, a crash and a non-zero status all count as failure, and `output` is then left as
    // it was.
    const bool ran = run.waitForFinished(10000) && run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0;
    if (ran && output)
        *output = run.readAllStandardOutput();
    return ran;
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
                 QStringLiteral("--load=module-null-sink sink_name=sys")});
    // With --daemonize=yes the launched process ends while the daemon goes on in the background,
    // so its exit status tells whether the start worked.
    if (!pulse.waitForFinished(15000) || pulse.exitCode() != 0)
        return;
    // Polls every 20 ms for up to 10 s, so that `server_` is set only when there is a socket to
    // connect to.
    for (QDeadlineTimer deadline(10000); !deadline.hasExpired(); QThread::msleep(20)) {
        if (QFile::exists(socket)) {
            server_ = "unix:" + QFile::encodeName(socket);
            return;
        }
    }
}

// Members are destroyed after this body, so the runtime folder and its pid file are still there
// for the kill command.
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

std::unique_ptr<QProcess> PrivatePulse::playTone(int frequency, double seconds, const QByteArray& sink,
                                                 int latencyMs) const
{
    if (server_.isEmpty())
        return nullptr;
    // A 48 kHz stereo 16-bit WAV file.
    const int rate = 48000;
    const int frames = int(seconds * rate);
    // Four bytes a frame, two channels of 16 bits: one second is 48000 frames, so 192000 bytes.
    QByteArray data(frames * 4, Qt::Uninitialized);
    for (int i = 0; i < frames; ++i) {
        // Evaluated from the left in double, so `frequency * i` is never an int product that could
        // overflow. At 1000 Hz, frame 12 is a quarter of a period and gives the peak, 8191.
        const auto v = qint16(std::lround(8191.0 * std::sin(2 * std::numbers::pi * frequency * i / rate)));
        qToLittleEndian(v, data.data() + i * 4);
        qToLittleEndian(v, data.data() + i * 4 + 2);
    }
    QByteArray wav("RIFF");
    const auto u32 = [&](quint32 v) { wav.append(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](quint16 v) { wav.append(reinterpret_cast<const char*>(&v), 2); };
    u32(quint32(36 + data.size()));
    wav.append("WAVEfmt ");
    u32(16);
    u16(1);
    u16(2);
    u32(rate);
    u32(rate * 4);
    u16(4);
    u16(16);
    wav.append("data");
    u32(quint32(data.size()));
    wav.append(data);
    const QString path = dir_.filePath(QStringLiteral("tone-%1-%2.wav").arg(frequency).arg(seconds));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(wav) != wav.size())
        return nullptr;
    // Closing flushes the buffered bytes; the player is another process and would otherwise read a
    // short file.
    file.close();
    return play(path, sink, latencyMs);
}

std::unique_ptr<QProcess> PrivatePulse::play(const QString& path, const QByteArray& sink, int latencyMs) const
{
    if (server_.isEmpty())
        return nullptr;
    auto player = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PULSE_SERVER"), QString::fromUtf8(server_));
    player->setProcessEnvironment(env);
    player->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments{QStringLiteral("--device=") + QString::fromUtf8(sink), path};
    if (latencyMs > 0)
        arguments.prepend(QStringLiteral("--latency-msec=") + QString::number(latencyMs));
    player->start(QStringLiteral("paplay"), arguments);
    // This only tells that paplay runs: a bad path or sink shows later, in its exit status and
    // forwarded errors.
    if (!player->waitForStarted(5000))
        return nullptr;
    return player;
}

bool PrivatePulse::addMicrophone(const QByteArray& name)
{
    const auto pactl = [this](const QStringList& arguments) { return runPactl(server_, arguments); };
    const QString sink = QString::fromUtf8(name);
    const QString source = sink + QStringLiteral("_in");
    // The order matters: the remapped source needs the sink's monitor as its master, and the
    // defaults need both devices. For "mic" the master is "mic.monitor" and the source "mic_in".
    // The first refused step ends the chain, and modules loaded before it stay loaded.
    return pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"), QStringLiteral("sink_name=") + sink})
           && pactl({QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                     QStringLiteral("master=") + sink + QStringLiteral(".monitor"),
                     QStringLiteral("source_name=") + source})
           && pactl({QStringLiteral("set-default-source"), source})
           // "sys" stays the system's output.
           && pactl({QStringLiteral("set-default-sink"), QStringLiteral("sys")});
}

bool PrivatePulse::addLateMicrophone()
{
    const auto pactl = [this](const QStringList& arguments) { return runPactl(server_, arguments); };
    return pactl({QStringLiteral("load-module"), QStringLiteral("module-sine-source"),
                  QStringLiteral("source_name=late_mic")})
           && pactl({QStringLiteral("set-default-source"), QStringLiteral("late_mic")});
}

int PrivatePulse::sourceOutputCount() const
{
    QByteArray listed;
    if (!runPactl(server_, {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")}, &listed))
        return -1;
    int count = 0;
    // The list ends with a newline, so two streams split into three pieces, the last of them blank
    // and not counted.
    for (const QByteArray& line : listed.split('\n'))
        count += line.trimmed().isEmpty() ? 0 : 1;
    return count;
}

} // namespace nuvaro::test
