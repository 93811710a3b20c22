/*
 * Checks the signals and settings around storage and the drive: the quota event file with its
 * notice, the limits on the stored upload threshold, and the calls sent to the drive host over
 * D-Bus. The first tests compare what is stored with what the API reads back. The drive tests
 * point NUVARO_DRIVE_BUS_NAME at a name of their own, once with nobody behind it and once with
 * FakeDriveHost answering. The fake has to be on the bus before the first signal, since the calls
 * it records are the evidence.
 */
#include "common/DriveSignal.h"
#include "common/SharedSession.h"
#include "common/StorageSignal.h"
#include "common/UploadSettings.h"
#include "platform/Defaults.h"
#include "platform/fileprovider/DriveBus.h"
#include "platform/fileprovider/ItemIdentifiers.h"

#include "support/LogCapture.h"
#include "support/NoticeWaiter.h"
#include "support/TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <gtest/gtest.h>

using nuvaro::common::DriveSignal;
using nuvaro::common::SharedSession;
using nuvaro::common::StorageSignal;
using nuvaro::common::UploadSettings;

namespace {

// The quota event lies in the same folder as the session file, so the path is derived from
// fileAddress(), which must hold a value.
QString quotaPath() { return QFileInfo(*SharedSession::fileAddress()).absolutePath() + QStringLiteral("/quota-exceeded.json"); }

// The drive host's side of the bus, answering each request with a chosen
// file-provider error code (0 for success) and recording what it was asked.
class FakeDriveHost : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.corby.works.nuvarodesktop.Drive1")
public:
    // Looked up on each SignalEnumerator call, so a test can change it between signals without
    // registering the object again.
    qint64 answerCode = 0;
    QStringList calls;

public Q_SLOTS:
    // The slot's name and parameter types are its D-Bus signature once ExportAllSlots publishes
    // it, so changing either makes incoming calls miss it.
    void SignalEnumerator(const QString& domain, const QString& container)
    {
        // Recorded before the reply goes out, so a test can see the call here while the sender is
        // still waiting for its answer.
        calls << QStringLiteral("enumerate %1 %2").arg(domain, container);
        answer();
    }
    // Does not look at answerCode: this call succeeds even while enumerations are being refused.
    void SignalErrorResolved(const QString& domain, const QString& errorDomain, qlonglong code)
    {
        calls << QStringLiteral("resolved %1 %2 %3").arg(domain, errorDomain).arg(code);
    }

private:
    void answer()
    {
        // Returning normally lets Qt send the empty success reply by itself.
        if (answerCode == 0)
            return;
        // Without this, Qt would send its own success reply when the slot returns, besides the
        // error sent by hand.
        setDelayedReply(true);
        connection().send(nuvaro::platform::fp::DriveBus::errorReply(
            message(), nuvaro::platform::fp::Error::fileProvider(answerCode)));
    }
};

} // namespace

TEST(StorageSignal, ReportWritesTheLastEventAndAlwaysPosts)
{
    nuvaro::test::LogCapture log;
    nuvaro::test::NoticeWaiter notice(QString::fromLatin1(StorageSignal::quotaExceededNotification));
    // Unknown figures appear as -1 in the log, but are left out of the file, which then holds only
    // the time.
    StorageSignal::reportQuotaExceeded(std::nullopt, std::nullopt);
    EXPECT_TRUE(notice.wait());
    EXPECT_EQ(log.messages(QStringLiteral("storage")), QStringList{QStringLiteral("quota exceeded (used -1, quota -1)")});
    QFile file(quotaPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(file.readAll()).object().keys(), QStringList{QStringLiteral("at")});
    file.close();

    // Both figures are above 2,147,483,647, so they come back intact only if they are handled as
    // 64-bit values all the way through the file.
    StorageSignal::reportQuotaExceeded(qint64(5'000'000'000), qint64(4'000'000'000));
    EXPECT_TRUE(notice.wait());
    const auto event = StorageSignal::lastEvent();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->usedBytes, 5'000'000'000);
    EXPECT_EQ(event->quotaBytes, 4'000'000'000);
    // The event is stamped when it is reported, so only its closeness to now can be checked. Five
    // seconds leaves room for a slow run.
    EXPECT_LE(qAbs(event->at.secsTo(QDateTime::currentDateTimeUtc())), 5);
}

TEST(StorageSignal, LastEventNeedsAReadableFileWithAValidDate)
{
    EXPECT_FALSE(StorageSignal::lastEvent());
    // A text that is no date, an object without a date, and a date with a fraction of a second, a
    // form the session file refuses as well.
    for (const char* json : {R"({"at":"yesterday"})", R"({"usedBytes":1})", R"({"at":"2026-01-31T09:15:00.1Z"})"}) {
        QFile file(quotaPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(json);
        file.close();
        EXPECT_FALSE(StorageSignal::lastEvent()) << json;
    }
}

TEST(UploadSettings, DefaultsAndClamping)
{
    EXPECT_FALSE(UploadSettings::freeUpSpace());
    EXPECT_EQ(UploadSettings::thresholdBytes(), 100'000'000);
    // The threshold has a value, but eviction gets none while freeing up space is switched off.
    EXPECT_EQ(UploadSettings::evictionThreshold(), std::nullopt);

    UploadSettings::setFreeUpSpace(true);
    EXPECT_EQ(UploadSettings::evictionThreshold(), 100'000'000);

    // Values go into the store directly, so that types and amounts which setThresholdBytes() would
    // not produce can be read back.
    auto* suite = UploadSettings::defaults();
    ASSERT_NE(suite, nullptr);
    const QString key = QString::fromLatin1(UploadSettings::thresholdKey);
    struct Case {
        QVariant stored;
        qint64 reads;
    };
    // Zero, negative amounts and text fall back to the default of 100,000,000, even text that
    // spells a number. A double is accepted: 250e6 reads as 250,000,000.
    const Case cases[] = {
        {qint64(0), 100'000'000},
        {qint64(-5), 100'000'000},
        {qint64(75'000'000), 75'000'000},
        {QStringLiteral("250000000"), 100'000'000},
        {250e6, 250'000'000},
        {qint64(5'000'000'000), 5'000'000'000},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(suite->setValue(key, c.stored));
        EXPECT_EQ(UploadSettings::thresholdBytes(), c.reads) << c.stored.toString().toStdString();
        EXPECT_EQ(UploadSettings::evictionThreshold(), c.reads);
    }
    UploadSettings::setFreeUpSpace(false);
    // The last stored amount, 5,000,000,000, is still there, but switching off hides it from
    // eviction.
    EXPECT_EQ(UploadSettings::evictionThreshold(), std::nullopt);
    UploadSettings::setThresholdBytes(500'000'000);
    // The setter must store an integer, as a text value would be read back as the default.
    EXPECT_EQ(suite->value(key).typeId(), QMetaType::LongLong);
    EXPECT_EQ(UploadSettings::thresholds().size(), 5);
}

TEST(DriveSignal, WithoutAHostNothingHappensAndNothingIsLogged)
{
    qputenv("NUVARO_DRIVE_BUS_NAME", nuvaro::test::uniqueName(QStringLiteral("com.corby.works.nuvarodesktop.Test")).remove(QLatin1Char('-')).toUtf8());
    nuvaro::test::LogCapture log;
    DriveSignal::signalWorkingSet();
    DriveSignal::sessionChanged();
    // Gives a late failure time to arrive through the event loop before the log is checked for
    // being empty.
    QTest::qWait(200);
    EXPECT_TRUE(log.entries().isEmpty());
}

TEST(DriveSignal, HostAnswersAreLoggedExceptADisabledDomain)
{
    // An element of a D-Bus name may not start with a digit, so the h stands before the unique
    // part, whatever that begins with.
    const QString service = QStringLiteral("com.corby.works.nuvarodesktop.Test.h")
        + nuvaro::test::uniqueName(QString()).remove(QLatin1Char('-'));
    qputenv("NUVARO_DRIVE_BUS_NAME", service.toUtf8());
    // A separate connection has its own address on the bus, as a host in another process would.
    QDBusConnection hostBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-host"));
    FakeDriveHost host;
    // The object comes before the name: once the name is taken a call may arrive, and it must find
    // the object there.
    ASSERT_TRUE(hostBus.registerObject(QLatin1String(nuvaro::platform::fp::DriveBus::path), &host, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(hostBus.registerService(service));

    nuvaro::test::LogCapture log;
    host.answerCode = -2011;
    DriveSignal::signalWorkingSet();
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.calls.size() == 1; }, 5000));
    // The fake records the call before its reply has travelled back, so the reply needs a moment
    // to be handled before silence in the log means something.
    QTest::qWait(100);
    EXPECT_TRUE(log.entries().isEmpty());

    host.answerCode = -1004;
    DriveSignal::sessionChanged();
    // Waits for the log line rather than the call, which covers the reply's way back too.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !log.messages(QStringLiteral("signal")).isEmpty(); }, 5000));
    EXPECT_EQ(log.messages(QStringLiteral("signal")), QStringList{QStringLiteral("signalEnumerator: FileProviderErrorDomain -1004")});
    const QString workingSet = QString::fromLatin1(nuvaro::platform::fp::ItemIdentifiers::workingSet);
    // The first entry comes from signalWorkingSet(). sessionChanged() adds the other two, the
    // resolved error first and the enumeration after it.
    EXPECT_EQ(host.calls, (QStringList{QStringLiteral("enumerate nuvaro-drive ") + workingSet,
                                       QStringLiteral("resolved nuvaro-drive FileProviderErrorDomain -1000"),
                                       QStringLiteral("enumerate nuvaro-drive ") + workingSet}));
}

#include "SignalsTest.moc"
