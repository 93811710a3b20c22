/*
 * Checks how SingleInstance takes a name on the D-Bus session bus, waits for another holder to
 * release it, and serves the org.freedesktop.Application interface under it. The other side is
 * played by further connections of this same process, which works because the bus ties a name to a
 * connection and not to a process. SingleInstance itself uses the shared session connection, so
 * the test thread's event loop has to run for it to answer. Names contain the process id, so test
 * runs side by side do not compete.
 */
#include "platform/desktop/SingleInstance.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

using nuvaro::platform::SingleInstance;
using namespace std::chrono_literals;

namespace {

// Another instance of the application: a connection of its own holding the
// name.
struct OldInstance {
    QString name = QStringLiteral("com.corby.works.nuvarodesktop.test.i%1").arg(QCoreApplication::applicationPid());
    // A connection name of its own gives a separate connection, so the bus sees a different owner
    // than sessionBus().
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("old"));

    // Qt's default options do not allow replacement, so the name changes hands only after quit().
    bool hold() { return bus.registerService(name); }
    void quit() { bus.unregisterService(name); }
    // Asks over the test's own connection and gives the holder's unique connection name, or an
    // empty string when nobody holds the name.
    QString owner() const { return QDBusConnection::sessionBus().interface()->serviceOwner(name).value(); }
};

} // namespace

TEST(SingleInstance, ReplaceWaitsForTheOldInstanceToLetGo)
{
    OldInstance old;
    ASSERT_TRUE(old.hold());
    SingleInstance plain(old.name);
    EXPECT_NE(plain.start({}), SingleInstance::Outcome::Primary);

    SingleInstance next(old.name);
    // The release fires from this thread's event loop, so replace() has to keep the loop running
    // while it waits; blocking would use up the 5 s with the name still held.
    QTimer::singleShot(300, [&] { old.quit(); });
    EXPECT_EQ(next.replace({}, 5s), SingleInstance::Outcome::Primary);
    EXPECT_EQ(old.owner(), QDBusConnection::sessionBus().baseService());
}

TEST(SingleInstance, ReplaceGivesUpWhenTheOldInstanceStays)
{
    OldInstance old;
    ASSERT_TRUE(old.hold());
    SingleInstance next(old.name);
    EXPECT_NE(next.replace({}, 200ms), SingleInstance::Outcome::Primary);
    EXPECT_EQ(old.owner(), old.bus.baseService());
    // It left the queue: the name does not fall to it later.
    old.quit();
    EXPECT_TRUE(old.owner().isEmpty());
}

TEST(SingleInstance, BusNamesAndPathsFromBundleIdentifiers)
{
    // Columns are bundle identifier, bus name and object path. An element of a bus name may not
    // start with a digit, so "0" becomes "_0". A hyphen is allowed there but not in an object
    // path, so "7z-x" becomes "_7z-x" and then "_7z_x".
    const QList<std::tuple<QString, QString, QString>> rows{
        {QStringLiteral("com.corby.works.nuvarodesktop"), QStringLiteral("com.corby.works.nuvarodesktop"),
         QStringLiteral("/com/corby/works/nuvarodesktop")},
        {QStringLiteral("com.corby.works.nuvarodesktop.app.my-app-2"),
         QStringLiteral("com.corby.works.nuvarodesktop.app.my-app-2"),
         QStringLiteral("/com/corby/works/nuvarodesktop/app/my_app_2")},
        {QStringLiteral("com.corby.works.nuvarodesktop.app.0"), QStringLiteral("com.corby.works.nuvarodesktop.app._0"),
         QStringLiteral("/com/corby/works/nuvarodesktop/app/_0")},
        {QStringLiteral("com.corby.works.nuvarodesktop.app.7z-x"),
         QStringLiteral("com.corby.works.nuvarodesktop.app._7z-x"),
         QStringLiteral("/com/corby/works/nuvarodesktop/app/_7z_x")},
    };
    for (const auto& [bundleId, busName, path] : rows) {
        EXPECT_EQ(SingleInstance::busNameFor(bundleId), busName);
        // The path is made from the bus name, not from the bundle identifier, so the underscore
        // put before a digit carries over.
        EXPECT_EQ(SingleInstance::applicationPathFor(busName), path);
    }
}

TEST(SingleInstance, TheDesktopsApplicationInterfaceOpensActivatesAndQuits)
{
    // The underscore is needed because the process id starts with a digit.
    const QString name = QStringLiteral("com.corby.works.nuvarodesktop.test.app._%1").arg(QCoreApplication::applicationPid());
    SingleInstance instance(name);
    ASSERT_EQ(instance.start({}), SingleInstance::Outcome::Primary);
    QSignalSpy opened(&instance, &SingleInstance::urlsOpened);
    QSignalSpy reopened(&instance, &SingleInstance::reopened);
    QSignalSpy quit(&instance, &SingleInstance::quitRequested);

    // Another process's connection, called without blocking this one's loop.
    QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("caller"));
    const auto call = [&](const QString& method, const QVariantList& arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(name, SingleInstance::applicationPathFor(name),
                                                              QStringLiteral("org.freedesktop.Application"), method);
        message.setArguments(arguments);
        QDBusPendingCallWatcher watcher(other.asyncCall(message));
        // The reply is handled only when the loop runs again, so a spy set up here cannot miss
        // finished().
        QSignalSpy done(&watcher, &QDBusPendingCallWatcher::finished);
        EXPECT_TRUE(done.wait(10000)) << method.toStdString();
        EXPECT_FALSE(watcher.isError()) << watcher.error().message().toStdString();
    };
    call(QStringLiteral("Open"), {QStringList{QStringLiteral("nuvarodesktop://open?x=1"), QStringLiteral("not a url")},
                                  QVariant::fromValue(QVariantMap())});
    // The signal may have come while call() was waiting for the reply, and wait() sees only later
    // ones, so the count is looked at first.
    ASSERT_TRUE(opened.count() == 1 || opened.wait(5000));
    // Two strings went in and one URL comes out: the text that is no URL is left out.
    EXPECT_EQ(opened.first().at(0).value<QList<QUrl>>(), QList<QUrl>{QUrl(QStringLiteral("nuvarodesktop://open?x=1"))});
    call(QStringLiteral("Activate"), {QVariant::fromValue(QVariantMap())});
    ASSERT_TRUE(reopened.count() == 1 || reopened.wait(5000));
    call(QStringLiteral("ActivateAction"), {QStringLiteral("preferences"), QVariant::fromValue(QVariantList()),
                                            QVariant::fromValue(QVariantMap())});
    call(QStringLiteral("ActivateAction"), {QStringLiteral("quit"), QVariant::fromValue(QVariantList()),
                                            QVariant::fromValue(QVariantMap())});
    ASSERT_TRUE(quit.count() == 1 || quit.wait(5000));
    // Both actions were answered without error, but only "quit" may ask to quit; a signal from
    // "preferences" would make this 2.
    EXPECT_EQ(quit.count(), 1);
}
