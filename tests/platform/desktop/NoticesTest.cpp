/*
 * Exercises NoticeCenter over the D-Bus session bus, where a notice posted under a name in one
 * process runs the observers of that name in others and in the same one. The program
 * nuvaro-test-probe plays the other process; its output lines mark when it is ready, and its exit
 * code gives the result. Observers run on a delivery thread while the test thread waits, so what
 * they see goes through a locked Log or an atomic counter. Names from uniqueName() keep the tests'
 * notices apart, as they all use the one NoticeCenter::instance().
 */
#include "platform/desktop/Notices.h"

#include "support/BareSessionBus.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QMutex>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

using nuvaro::platform::NoticeCenter;
using nuvaro::test::toolPath;
using nuvaro::test::uniqueName;

namespace {

// What the observers of a test saw, written on the delivery thread.
struct Log {
    // Guards both lists, since add() and snapshot() are called from different threads.
    QMutex mutex;
    QStringList entries;
    // Runs parallel to entries: the thread at index i recorded the entry at index i, because add()
    // appends to both under one lock.
    QList<QThread*> threads;

    void add(const QString& entry)
    {
        QMutexLocker lock(&mutex);
        entries << entry;
        threads << QThread::currentThread();
    }
    QStringList snapshot()
    {
        QMutexLocker lock(&mutex);
        return entries;
    }
    // Polls for up to 10 s while the event loop keeps running. It is satisfied by count entries or
    // more, so a test compares the whole snapshot afterwards to catch extra ones.
    bool waitFor(qsizetype count)
    {
        return QTest::qWaitFor([&] { return snapshot().size() >= count; }, 10000);
    }
};

} // namespace

TEST(Notices, NoticePostedHereReachesAnObserverInAnotherProcess)
{
    const QString name = uniqueName(QStringLiteral("notice"));
    QProcess probe;
    probe.start(toolPath(QStringLiteral("nuvaro-test-probe")), {QStringLiteral("notice-wait"), name,
                                                                 QStringLiteral("10000")});
    ASSERT_TRUE(probe.waitForStarted());
    ASSERT_TRUE(probe.waitForReadyRead(10000));
    // A notice is not kept for observers that come later, so the post below has to wait until the
    // probe says it is observing.
    ASSERT_EQ(probe.readLine().trimmed(), "ready");

    ASSERT_TRUE(NoticeCenter::instance().post(name));

    ASSERT_TRUE(probe.waitForFinished(10000));
    EXPECT_EQ(probe.exitCode(), 0);
    // readLine() has already taken "ready", so only what the probe printed after the post is left
    // here.
    EXPECT_EQ(probe.readAll().trimmed(), "received");
}

TEST(Notices, NoticeFromAnotherProcessIsDeliveredOnTheDeliveryThread)
{
    const QString name = uniqueName(QStringLiteral("notice"));
    Log log;
    ASSERT_TRUE(NoticeCenter::instance().addObserver(name, [&log](const QString& n) { log.add(n); }));

    // The match is in effect once addObserver returns: no wait before posting.
    EXPECT_EQ(QProcess::execute(toolPath(QStringLiteral("nuvaro-test-probe")), {QStringLiteral("notice-post"), name}),
              0);

    ASSERT_TRUE(log.waitFor(1));
    EXPECT_EQ(log.snapshot(), QStringList{name});
    EXPECT_EQ(log.threads.constFirst(), NoticeCenter::instance().deliveryThread());
    // The application object lives on the test's main thread. An observer that touches objects of
    // that thread has to hand the work over first.
    EXPECT_NE(log.threads.constFirst(), QCoreApplication::instance()->thread());
}

TEST(Notices, ObserversRunInOrderForTheirNameOnlyAndLateOnesFromTheNextNotice)
{
    NoticeCenter& center = NoticeCenter::instance();
    const QString name = uniqueName(QStringLiteral("notice"));
    const QString other = uniqueName(QStringLiteral("other"));
    const QString lateName = uniqueName(QStringLiteral("late"));
    Log log;

    // Used only inside the first observer, thus on the delivery thread. Without it the second post
    // of name would register the late pair again, and lateName would then be logged twice.
    bool addedLate = false;
    ASSERT_TRUE(center.addObserver(name, [&](const QString& n) {
        log.add(QStringLiteral("first ") + n);
        if (!addedLate) {
            addedLate = true;
            // Added during a delivery: one for this name, one for a new name
            // (a new bus match made from the delivery thread).
            center.addObserver(name, [&](const QString& m) { log.add(QStringLiteral("late ") + m); });
            center.addObserver(lateName, [&](const QString& m) { log.add(QStringLiteral("late ") + m); });
        }
    }));
    ASSERT_TRUE(center.addObserver(name, [&](const QString& n) { log.add(QStringLiteral("second ") + n); }));

    // Nobody observes this name. It is posted first, so a delivery that ignored names would show
    // up at the head of the log.
    ASSERT_TRUE(center.post(other));
    ASSERT_TRUE(center.post(name));
    // "second" is logged after the first observer has returned, so two entries mean that both late
    // observers are registered before the next posts go out.
    ASSERT_TRUE(log.waitFor(2));
    ASSERT_TRUE(center.post(name));
    ASSERT_TRUE(center.post(lateName));
    // Six is two entries from the first delivery of name, three from the second (first, second,
    // late) and one from lateName.
    ASSERT_TRUE(log.waitFor(6));
    QTest::qWait(200); // nothing else may arrive

    EXPECT_EQ(log.snapshot(), (QStringList{
                                  QStringLiteral("first ") + name,
                                  QStringLiteral("second ") + name,
                                  QStringLiteral("first ") + name,
                                  QStringLiteral("second ") + name,
                                  QStringLiteral("late ") + name,
                                  QStringLiteral("late ") + lateName,
                              }));
}

TEST(Notices, WithoutASessionBusPostAndObserveFailCleanly)
{
    nuvaro::test::BareSessionBus bus;
    // Has to come before the process first opens its session bus: Qt keeps that connection once it
    // is made and would not look at a changed address.
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.unreachableAddress().toUtf8());

    NoticeCenter& center = NoticeCenter::instance();
    EXPECT_FALSE(center.post(QStringLiteral("nobody")));
    EXPECT_FALSE(center.addObserver(QStringLiteral("nobody"), [](const QString&) {}));

    // The same process then has no session bus to the probe either: a probe
    // without a bus reports the refusal instead of crashing.
    QProcess probe;
    // The environment is read at this point, after the qputenv() above, so the probe inherits the
    // unreachable address.
    probe.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    probe.start(toolPath(QStringLiteral("nuvaro-test-probe")), {QStringLiteral("notice-wait"), QStringLiteral("x"),
                                                                 QStringLiteral("100")});
    ASSERT_TRUE(probe.waitForFinished(10000));
    // An exit code means something only after a normal exit, so a crash is ruled out first. Code 3
    // then tells the refusal from the 0 the probe returns after receiving a notice.
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.exitCode(), 3);
}

// A process that posts and exits at once (a sign-out, then quit) loses no
// notice.
TEST(Notices, ANoticePostedRightBeforeExitArrives)
{
    const QString name = uniqueName(QStringLiteral("notice"));
    // Atomic because the delivery thread increments it while the test thread reads it.
    std::atomic<int> received{0};
    ASSERT_TRUE(NoticeCenter::instance().addObserver(name, [&received](const QString&) { ++received; }));

    constexpr int kBatches = 10;
    constexpr int kPerBatch = 10;
    int posted = 0;
    // Ten probes run side by side and are all waited for before the next ten start, so 100 notices
    // are posted with at most ten probes alive at a time.
    for (int batch = 0; batch < kBatches; ++batch) {
        std::vector<std::unique_ptr<QProcess>> probes;
        for (int i = 0; i < kPerBatch; ++i) {
            probes.push_back(std::make_unique<QProcess>());
            probes.back()->start(toolPath(QStringLiteral("nuvaro-test-probe")), {QStringLiteral("notice-post"), name});
        }
        // Adds 1 for a probe that finished in time, exited normally and returned 0, and 0 for one
        // that did not.
        for (const auto& probe : probes)
            posted += probe->waitForFinished(30000) && probe->exitStatus() == QProcess::NormalExit
                      && probe->exitCode() == 0;
    }
    EXPECT_EQ(posted, kBatches * kPerBatch);
    // Measured against posted, not against 100, so a probe that failed to post is not also counted
    // as a lost notice.
    EXPECT_TRUE(QTest::qWaitFor([&] { return received.load() >= posted; }, 10000))
        << received.load() << " of " << posted << " arrived";
    // The wait above is content with too many; equality also rules out a notice delivered twice.
    EXPECT_EQ(received.load(), posted);
}

// The notice center goes with the application object: it ends its bus
// matches, though no event loop runs any more.
TEST(Notices, TeardownEndsTheBusMatches)
{
    QProcess probe;
    probe.start(toolPath(QStringLiteral("nuvaro-test-probe")),
                {QStringLiteral("notice-teardown"), uniqueName(QStringLiteral("notice"))});
    ASSERT_TRUE(probe.waitForReadyRead(10000));
    // The probe's first line is its unique connection name on the bus, which by the D-Bus rules
    // starts with a colon.
    const QString connection = QString::fromUtf8(probe.readLine().trimmed());
    ASSERT_TRUE(connection.startsWith(QLatin1Char(':'))) << connection.toStdString();

    // The bus's own count of the probe's match rules.
    const auto matchRules = [&connection]() -> int {
        // Asks the bus daemon itself, not the probe. An error reply and a missing "MatchRules"
        // entry both give -1, so the check for a count above 0 below also stops the test on a bus
        // without these statistics.
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus.Debug.Stats"), QStringLiteral("GetConnectionStats"));
        call << connection;
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
        if (reply.type() != QDBusMessage::ReplyMessage)
            return -1;
        const QVariantMap stats = qdbus_cast<QVariantMap>(reply.arguments().value(0));
        return stats.value(QStringLiteral("MatchRules"), -1).toInt();
    };
    const int observing = matchRules();
    ASSERT_GT(observing, 0);

    probe.write("teardown\n");
    ASSERT_TRUE(probe.waitForReadyRead(10000));
    EXPECT_EQ(probe.readLine().trimmed(), "torn-down");
    // The probe observes one name, so exactly one rule has to go, for example from 3 to 2; the
    // connection's other rules stay. It polls because the bus may handle the removal after the
    // probe has printed its line.
    EXPECT_TRUE(QTest::qWaitFor([&] { return matchRules() == observing - 1; }, 5000))
        << "match rules: " << observing << " then " << matchRules();

    // The probe must stay connected until the count is done: once its connection is gone, the bus
    // has no statistics for it and matchRules() returns -1.
    probe.closeWriteChannel();
    ASSERT_TRUE(probe.waitForFinished(10000));
    EXPECT_EQ(probe.exitCode(), 0);
}
