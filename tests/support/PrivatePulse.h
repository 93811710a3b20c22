#pragma once

#include <QByteArray>
#include <QTemporaryDir>

#include <memory>

class QProcess;

namespace nuvaro::test {

// A PulseAudio server of the test's own, in a runtime folder of its own, so
// that tests never share one sound server. Stopped when destroyed. Its one
// sink, the null sink "sys", stands for the system's audio output: its
// monitor is the default sink's monitor.
class PrivatePulse {
public:
    PrivatePulse();
    ~PrivatePulse();
    PrivatePulse(const PrivatePulse&) = delete;
    PrivatePulse& operator=(const PrivatePulse&) = delete;

    // The server address ("unix:<socket>"); empty when it did not start.
    const QByteArray& server() const { return server_; }
    // An address where no server listens.
    QByteArray deadServer() const;

    // Plays a sine of `frequency` Hz at a quarter of full scale for
    // `seconds` into `sink` (paplay); the player runs until it ends or the
    // returned process is destroyed. Null when it could not start. A
    // `latencyMs` above 0 asks for that latency (the sink then renders in
    // blocks that short, and its monitor delivers as often).
    std::unique_ptr<QProcess> playTone(int frequency, double seconds, const QByteArray& sink = "sys",
                                       int latencyMs = 0) const;

    // Plays the sound file at `path` into `sink` (paplay), as playTone().
    std::unique_ptr<QProcess> play(const QString& path, const QByteArray& sink, int latencyMs = 0) const;

    // A microphone: a null sink `name` remapped into the source
    // "<name>_in", made the default source ("sys" stays the default sink).
    // Feed it with play(…, name). A later one is listed after the earlier.
    // False when the server refused.
    bool addMicrophone(const QByteArray& name = "mic");

    // A microphone that delivers late, in blocks of 2 s with a reported
    // latency of up to 2 s (as some Bluetooth, USB and network sources do):
    // a sine source "late_mic" (440 Hz at half of full scale), made the
    // default source. False when the server refused.
    bool addLateMicrophone();

    // How many recording streams (source outputs) the server has now; -1
    // when it could not be asked.
    int sourceOutputCount() const;

private:
    QTemporaryDir dir_;
    QByteArray server_;
};

} // namespace nuvaro::test
