#include "platform/desktop/DesktopNotifications.h"

#include "support/BareSessionBus.h"
#include "support/DunstControl.h"
#include "support/NotificationServerTurn.h"
#include "support/TestEnvironment.h"

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <optional>

using nuvaro::platform::DesktopNotifications;
using nuvaro::platform::Notification;
using nuvaro::test::dunstctl;
using nuvaro::test::displayedCount;
using nuvaro::test::uniqueName;

namespace {

Notification notification(const QString& identifier, const QString& title = QStringLiteral("Title"))
{
    Notification n;
    n.identifier = identifier;
    n.title = title;
    n.body = QStringLiteral("Body");
    return n;
}

// Every test here shows notifications on the one server of the session and
// some count or click them: they take turns with the other test processes,
// and each removes what it showed.
class DesktopNotificationsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(turn_.held()); }

    // Waits until the server shows nothing: the notification a test clicks
    // or closes through dunstctl must be the only one (dunstctl acts on a
    // position). Others' notifications expire after the server's time-out.
    void waitUntilNothingIsShown()
    {
        ASSERT_TRUE(QTest::qWaitFor([] { return displayedCount() == 0; }, 30000))
            << "the notification server still shows " << displayedCount() << " notifications";
    }

    nuvaro::test::NotificationServerTurn turn_;
    DesktopNotifications notifications;
};

} // namespace

TEST_F(DesktopNotificationsTest, ServerOffersActions)
{
    const QStringList capabilities = QCoro::waitFor(notifications.capabilities());
    EXPECT_TRUE(capabilities.contains(QStringLiteral("actions"))) << capabilities.join(u' ').toStdString();
}

TEST_F(DesktopNotificationsTest, SameIdentifierReplacesTheShownNotification)
{
    waitUntilNothingIsShown();
    const QString a = uniqueName(QStringLiteral("a"));
    const QString b = uniqueName(QStringLiteral("b"));
    const QString c = uniqueName(QStringLiteral("c"));

    const auto first = QCoro::waitFor(notifications.notify(notification(a, QStringLiteral("One"))));
    ASSERT_TRUE(first.ok()) << first.error().toStdString();
    EXPECT_GT(first.value(), 0u);
    const auto second = QCoro::waitFor(notifications.notify(notification(a, QStringLiteral("Two"))));
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second.value(), first.value());
    const auto other = QCoro::waitFor(notifications.notify(notification(b)));
    ASSERT_TRUE(other.ok());
    EXPECT_NE(other.value(), first.value());

    // Two calls in flight at once for one identifier still make one.
    auto quick1 = notifications.notify(notification(c, QStringLiteral("Quick one")));
    auto quick2 = notifications.notify(notification(c, QStringLiteral("Quick two")));
    const auto q1 = QCoro::waitFor(std::move(quick1));
    const auto q2 = QCoro::waitFor(std::move(quick2));
    ASSERT_TRUE(q1.ok() && q2.ok());
    EXPECT_EQ(q1.value(), q2.value());

    EXPECT_TRUE(QTest::qWaitFor([&] { return displayedCount() == 3; }, 5000)) << displayedCount();

    QSignalSpy closed(&notifications, &DesktopNotifications::closed);
    for (const QString& identifier : {a, b, c})
        EXPECT_TRUE(QCoro::waitFor(notifications.remove(identifier)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return closed.size() == 3; }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return displayedCount() == 0; }, 5000));
}

TEST_F(DesktopNotificationsTest, ClickOnTheNotificationReportsTheDefaultAction)
{
    waitUntilNothingIsShown();
    const QString identifier = uniqueName(QStringLiteral("click"));
    Notification n = notification(identifier);
    n.actions = {{QStringLiteral("default"), QStringLiteral("Open")}, {QStringLiteral("later"), QStringLiteral("Later")}};
    QSignalSpy invoked(&notifications, &DesktopNotifications::actionInvoked);
    ASSERT_TRUE(QCoro::waitFor(notifications.notify(n)).ok());
    ASSERT_TRUE(QTest::qWaitFor([] { return displayedCount() == 1; }, 5000));

    // What a click does: dunst runs the default action of the first shown
    // notification and tells its client.
    ASSERT_TRUE(dunstctl({QStringLiteral("action"), QStringLiteral("0")}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !invoked.isEmpty(); }, 5000));
    ASSERT_EQ(invoked.size(), 1);
    EXPECT_EQ(invoked.at(0).at(0).toString(), identifier);
    EXPECT_EQ(invoked.at(0).at(1).toString(), QStringLiteral("default"));

    EXPECT_TRUE(QCoro::waitFor(notifications.remove(identifier)));
}

TEST_F(DesktopNotificationsTest, ClosesAreReportedWithTheirReason)
{
    waitUntilNothingIsShown();
    const QString dismissed = uniqueName(QStringLiteral("dismissed"));
    const QString removed = uniqueName(QStringLiteral("removed"));
    QSignalSpy closed(&notifications, &DesktopNotifications::closed);

    ASSERT_TRUE(QCoro::waitFor(notifications.notify(notification(dismissed))).ok());
    ASSERT_TRUE(QTest::qWaitFor([] { return displayedCount() == 1; }, 5000));
    ASSERT_TRUE(dunstctl({QStringLiteral("close")})); // as the user closing it
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed.size() == 1; }, 5000));

    ASSERT_TRUE(QCoro::waitFor(notifications.notify(notification(removed))).ok());
    EXPECT_TRUE(notifications.isShown(removed));
    EXPECT_TRUE(QCoro::waitFor(notifications.remove(removed)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed.size() == 2; }, 5000));

    EXPECT_EQ(closed.at(0).at(0).toString(), dismissed);
    EXPECT_EQ(closed.at(0).at(1).toInt(), int(DesktopNotifications::DismissedByUser));
    EXPECT_EQ(closed.at(1).at(0).toString(), removed);
    EXPECT_EQ(closed.at(1).at(1).toInt(), int(DesktopNotifications::ClosedByCall));
    EXPECT_FALSE(notifications.isShown(removed));
    EXPECT_FALSE(QCoro::waitFor(notifications.remove(removed))); // no longer shown
}

TEST_F(DesktopNotificationsTest, EventsOfAnotherClientsNotificationsAreIgnored)
{
    // Both clients share this process's bus connection, so both receive the
    // server's signals; only the poster may react.
    DesktopNotifications poster;
    QSignalSpy closed(&notifications, &DesktopNotifications::closed);
    QSignalSpy posterClosed(&poster, &DesktopNotifications::closed);
    const QString identifier = uniqueName(QStringLiteral("theirs"));

    ASSERT_TRUE(QCoro::waitFor(poster.notify(notification(identifier))).ok());
    EXPECT_TRUE(QCoro::waitFor(poster.remove(identifier)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !posterClosed.isEmpty(); }, 5000));
    EXPECT_TRUE(closed.isEmpty());
    EXPECT_FALSE(notifications.isShown(identifier));
}

TEST_F(DesktopNotificationsTest, ServerShowsWhatWasPosted)
{
    const QString identifier = uniqueName(QStringLiteral("shown"));
    const QString title = uniqueName(QStringLiteral("Meeting"));
    Notification n = notification(identifier, title);
    n.body = QStringLiteral("Starts in 5 minutes – <b>Room 4</b> & “more”");
    n.category = QStringLiteral("im.received");
    n.icon = QStringLiteral("dialog-information");
    n.actions = {{QStringLiteral("default"), QStringLiteral("Open")}};
    ASSERT_TRUE(QCoro::waitFor(notifications.notify(n)).ok());
    QSignalSpy closed(&notifications, &DesktopNotifications::closed);
    EXPECT_TRUE(QCoro::waitFor(notifications.remove(identifier)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !closed.isEmpty(); }, 5000));

    // A closed notification moves to the server's history.
    const QJsonObject entry = nuvaro::test::dunstHistoryEntry(title);
    ASSERT_FALSE(entry.isEmpty());
    EXPECT_EQ(nuvaro::test::dunstField(entry, "appname"), QStringLiteral("Nuvaro Desktop"));
    // dunst reads markup in bodies: the text reaches it escaped.
    EXPECT_EQ(nuvaro::test::dunstField(entry, "body"), QStringLiteral("Starts in 5 minutes – &lt;b&gt;Room 4&lt;/b&gt; &amp; “more”"));
    EXPECT_EQ(nuvaro::test::dunstField(entry, "category"), n.category);
    EXPECT_EQ(nuvaro::test::dunstField(entry, "default_action_name"), QStringLiteral("default"));
}

namespace {

// Without a server every call fails or answers empty, and never hangs. Qt
// opens the session bus once per process: one case per test.
void expectCallsFail(const QString& busAddress, const QString& error)
{
    qputenv("DBUS_SESSION_BUS_ADDRESS", busAddress.toUtf8());
    DesktopNotifications notifications;
    EXPECT_TRUE(QCoro::waitFor(notifications.capabilities()).isEmpty());
    const auto result = QCoro::waitFor(notifications.notify(notification(QStringLiteral("x"))));
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().contains(error)) << result.error().toStdString();
    EXPECT_FALSE(QCoro::waitFor(notifications.remove(QStringLiteral("x"))));
}

} // namespace

TEST(DesktopNotificationsWithoutServer, NoSessionBus)
{
    nuvaro::test::BareSessionBus bus;
    expectCallsFail(bus.unreachableAddress(), QStringLiteral("no session bus"));
}

TEST(DesktopNotificationsWithoutServer, NoServerOnTheBus)
{
    nuvaro::test::BareSessionBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    expectCallsFail(bus.address(), QStringLiteral("no notification server"));
}
