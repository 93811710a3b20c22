#pragma once

// Assistive technology switched on for one test process, and the
// accessibility events the application posts.
//
// Qt posts accessibility events only while its AT-SPI bridge is active,
// which it is once a screen reader has switched assistive technology on.
// AccessibleSession gives the process a session bus of its own, with the
// system's services (the accessibility bus among them), and switches it on
// there. Make it a static object of the test file, so that it exists
// before the application object (which reads the bus address once); the
// bus goes with the process. Needs Qt Gui (QAccessible) in the suite.

#include <QAccessible>
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace nuvaro::test {

struct AccessibleSession {
    AccessibleSession()
    {
        // The accessibility bus keeps its socket in the runtime folder and
        // its address on the display's root window: a folder of the
        // process's own, and no display, so parallel tests share neither.
        if (!runtime.isValid())
            return;
        const QByteArray command = "env -u DISPLAY XDG_RUNTIME_DIR='" + runtime.path().toLocal8Bit()
                                   + "' dbus-daemon --session --fork --nosyslog --print-address=1 --print-pid=1 "
                                     "2>/dev/null";
        FILE* daemon = popen(command.constData(), "r");
        if (!daemon)
            return;
        char line[512] = {};
        if (fgets(line, sizeof line, daemon))
            address = QByteArray(line).trimmed();
        if (fgets(line, sizeof line, daemon))
            pid = QByteArray(line).trimmed().toLongLong();
        pclose(daemon);
        if (address.isEmpty())
            return;
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        const QByteArray enable = "gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method "
                                  "org.freedesktop.DBus.Properties.Set org.a11y.Status IsEnabled '<true>' "
                                  ">/dev/null 2>&1";
        enabled = std::system(enable.constData()) == 0;
    }
    ~AccessibleSession()
    {
        if (pid > 0)
            ::kill(static_cast<pid_t>(pid), SIGTERM);
    }
    AccessibleSession(const AccessibleSession&) = delete;
    AccessibleSession& operator=(const AccessibleSession&) = delete;

    // Whether Qt's bridge turned on (it connects asynchronously).
    static bool bridgeActive() { return QTest::qWaitFor([] { return QAccessible::isActive(); }, 5000); }

    QTemporaryDir runtime;
    QByteArray address;
    qint64 pid = 0;
    bool enabled = false;
};

// Records the name-change, show and alert events posted while it lives, as
// "<name> <accessible name>|<role number>"; other events are left out.
// One at a time (Qt has one update handler).
class AccessibilityLog {
public:
    AccessibilityLog()
    {
        current() = this;
        QAccessible::installUpdateHandler(&AccessibilityLog::record);
    }
    ~AccessibilityLog()
    {
        QAccessible::installUpdateHandler(nullptr);
        current() = nullptr;
    }
    AccessibilityLog(const AccessibilityLog&) = delete;
    AccessibilityLog& operator=(const AccessibilityLog&) = delete;

    // The texts alerted so far, in order.
    QStringList alerts() const
    {
        QStringList texts;
        for (const QString& event : events)
            if (event.startsWith(QStringLiteral("alert ")))
                texts << event.mid(6).section(QLatin1Char('|'), 0, 0);
        return texts;
    }

    QStringList events;

private:
    static AccessibilityLog*& current()
    {
        static AccessibilityLog* log = nullptr;
        return log;
    }
    static void record(QAccessibleEvent* event)
    {
        AccessibilityLog* log = current();
        if (!log)
            return;
        QString type;
        switch (event->type()) {
        case QAccessible::NameChanged: type = QStringLiteral("name"); break;
        case QAccessible::ObjectShow: type = QStringLiteral("show"); break;
        case QAccessible::Alert: type = QStringLiteral("alert"); break;
        default: return;
        }
        QString face;
        if (QAccessibleInterface* iface = event->accessibleInterface())
            face = iface->text(QAccessible::Name) + QLatin1Char('|') + QString::number(int(iface->role()));
        log->events << type + QLatin1Char(' ') + face;
    }
};

} // namespace nuvaro::test
