// Announcements reach assistive technology as the AT-SPI bridge forwards
// them: a name change, a show and an alert on a live object named after
// the text.

#include "platform/desktop/Announcer.h"

#include <QAccessible>
#include <QLabel>
#include <QObject>
#include <QStringList>
#include <QTemporaryDir>

#include "support/PrivateDisplay.h"

#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

using nuvaro::platform::Announcer;

const nuvaro::test::DisplayForSuite kDisplay("AnnouncerTest", {});

// A session bus of the process's own, with the system's services (the
// accessibility bus among them), on which assistive technology is switched
// on as a screen reader does it: Qt's AT-SPI bridge then connects and
// forwards events. Made before the application object, which reads the bus
// address once; the bus goes with the process.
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
    QTemporaryDir runtime;
    QByteArray address;
    qint64 pid = 0;
    bool enabled = false;
};
const AccessibleSession kSession;

// The events posted while it lives, as "<type> <name>|<role>".
QStringList* g_seen = nullptr;

void record(QAccessibleEvent* event)
{
    if (!g_seen)
        return;
    QString type;
    switch (event->type()) {
    case QAccessible::NameChanged: type = QStringLiteral("name"); break;
    case QAccessible::ObjectShow: type = QStringLiteral("show"); break;
    case QAccessible::Alert: type = QStringLiteral("alert"); break;
    default: type = QString::number(int(event->type())); break;
    }
    QString face;
    if (QAccessibleInterface* iface = event->accessibleInterface())
        face = iface->text(QAccessible::Name) + QLatin1Char('|') + QString::number(int(iface->role()));
    *g_seen << type + QLatin1Char(' ') + face;
}

class AnnouncerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_seen = &seen;
        ASSERT_TRUE(kSession.enabled) << "no accessibility bus";
        ASSERT_TRUE(QTest::qWaitFor([] { return QAccessible::isActive(); }, 5000))
            << "the accessibility bridge did not turn on";
        QAccessible::installUpdateHandler(record);
    }
    void TearDown() override
    {
        QAccessible::installUpdateHandler(nullptr);
        g_seen = nullptr;
    }
    QStringList seen;
};

TEST_F(AnnouncerTest, ALiveObjectIsNamedAfterTheTextThenShownAndAlerted)
{
    QLabel label(QStringLiteral("✌️  Paused"));
    Announcer::announce(&label, QStringLiteral("Paused"));
    EXPECT_EQ(label.accessibleName(), QStringLiteral("Paused"));
    const QString text = QString::number(int(QAccessible::StaticText));
    // Qt posts a name change of its own when the name is set; the last
    // three are the announcement.
    ASSERT_GE(seen.size(), 3);
    EXPECT_EQ(seen.mid(seen.size() - 3), (QStringList{QStringLiteral("name Paused|") + text,
                                                      QStringLiteral("show Paused|") + text,
                                                      QStringLiteral("alert Paused|") + text}));

    // Nothing to say, or nowhere to say it: nothing posted.
    seen.clear();
    Announcer::announce(&label, QString());
    Announcer::announce(nullptr, QStringLiteral("Paused"));
    Announcer::announce(QString());
    EXPECT_TRUE(seen.isEmpty()) << seen.join(QLatin1Char(';')).toStdString();
}

TEST_F(AnnouncerTest, TheApplicationsOwnAnnouncementsSpeakThroughOneAlert)
{
    Announcer::announce(QStringLiteral("Starting"));
    Announcer::announce(QStringLiteral("Ready for hand signs"));
    const QString alert = QString::number(int(QAccessible::AlertMessage));
    EXPECT_EQ(seen, (QStringList{QStringLiteral("name Starting|") + alert, QStringLiteral("show Starting|") + alert,
                                 QStringLiteral("alert Starting|") + alert,
                                 QStringLiteral("name Ready for hand signs|") + alert,
                                 QStringLiteral("show Ready for hand signs|") + alert,
                                 QStringLiteral("alert Ready for hand signs|") + alert}));
    EXPECT_EQ(Announcer::liveRegion(), Announcer::liveRegion());
}

} // namespace
