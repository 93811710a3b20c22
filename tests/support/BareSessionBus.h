#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace nuvaro::test {

// A D-Bus bus daemon of its own for one test, with no services on it and no
// service files, so nothing can be activated: clients find the bus but no
// notification server, keyring or other peer. Stopped when destroyed.
//
// Point the test process at it before anything opens the session bus:
//   qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
class BareSessionBus {
public:
    BareSessionBus();
    ~BareSessionBus();

    // Empty when the daemon could not be started.
    const QString& address() const { return address_; }

    // An address where no bus listens (inside this object's folder).
    QString unreachableAddress() const;

private:
    QTemporaryDir dir_;
    QProcess daemon_;
    QString address_;
};

} // namespace nuvaro::test
