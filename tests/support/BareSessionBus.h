#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace nuvaro::test {

// A D-Bus bus daemon of its own for one test, with no services on it and no
// service files, so nothing can be activated: clients find the bus but no
// notification server, keyring or other peer. Stopped when destroyed.
//
// Point the test process at it before anything opens the session bus:
//   qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
class BareSessionBus {
public:
    // `forTheProcess`: the bus of the whole test process, ended by the
    // kernel when the process ends rather than by the destructor. A GLib
    // client (GSettings, for one) raises SIGTERM in its process when its
    // session bus goes away, which would end a test process still on its
    // way out.
    explicit BareSessionBus(bool forTheProcess = false);
    ~BareSessionBus();

    // Empty when the daemon could not be started.
    const QString& address() const { return address_; }

    // An address where no bus listens (inside this object's folder).
    QString unreachableAddress() const;

private:
    QTemporaryDir dir_;
    std::unique_ptr<QProcess> daemon_ = std::make_unique<QProcess>();
    QString address_;
    bool forTheProcess_ = false;
};

} // namespace nuvaro::test
