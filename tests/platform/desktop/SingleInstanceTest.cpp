#include "platform/desktop/SingleInstance.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTimer>

#include <gtest/gtest.h>

using nuvaro::platform::SingleInstance;
using namespace std::chrono_literals;

namespace {

// Another instance of the application: a connection of its own holding the
// name.
struct OldInstance {
    QString name = QStringLiteral("com.corby.works.nuvarodesktop.test.i%1").arg(QCoreApplication::applicationPid());
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("old"));

    bool hold() { return bus.registerService(name); }
    void quit() { bus.unregisterService(name); }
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
