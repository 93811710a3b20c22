#pragma once

#include <QByteArray>
#include <QTemporaryDir>

namespace nuvaro::test {

// A PulseAudio server of the test's own, in a runtime folder of its own, so
// that tests never share one sound server. Stopped when destroyed.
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

private:
    QTemporaryDir dir_;
    QByteArray server_;
};

} // namespace nuvaro::test
