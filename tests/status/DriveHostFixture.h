#pragma once

#include "platform/fileprovider/DomainManager.h"
#include "platform/fileprovider/DriveBus.h"
#include "platform/fileprovider/DriveHostLauncher.h"
#include "status/DriveDomain.h"

#include "support/BareSessionBus.h"
#include "support/FakeDrive.h"
#include "support/FakeService.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDir>
#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <optional>

namespace nuvaro::test {

// The desktop's file manager on the test's bus: records the folders it was
// asked to show.
class RecordingFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shownFolders;

public Q_SLOTS:
    void ShowFolders(const QStringList& uris, const QString&) { shownFolders << uris; }
    void ShowItems(const QStringList&, const QString&) {}
};

// A drive test's own desktop session: a bus of its own (so the drive host
// takes its real name there and nothing else sees it), the real nuvaro-drive
// started by the application's launcher with its home folder here, the fake
// service for the drive's requests, and a file manager that records what it
// was asked to open.
struct DriveHostFixture : ::testing::Test {
    BareSessionBus bus;
    QTemporaryDir dir;
    FakeService service;
    // Every token acts as one user of the fake drive.
    std::shared_ptr<FakeDrive> drive = std::make_shared<FakeDrive>();
    RecordingFileManager fileManager;

    void SetUp() override
    {
        ASSERT_FALSE(bus.address().isEmpty());
        service.addModule(drive);
        drive->setDefaultUser(QStringLiteral("drive-user"));
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
        qunsetenv("NUVARO_DRIVE_BUS_NAME");
        QDir().mkpath(homePath());
        qputenv("HOME", homePath().toUtf8());
        qputenv("NUVARO_API_BASE", service.baseUrl().toString().toUtf8());
        qputenv("NUVARO_DRIVE_EXECUTABLE", NUVARO_DRIVE_EXECUTABLE);
        qputenv("NUVARO_DRIVE_TRUSTED_EXECUTABLE", QCoreApplication::applicationFilePath().toUtf8());
        QDBusConnection session = QDBusConnection::sessionBus();
        ASSERT_TRUE(session.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fileManager,
                                           QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(session.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    }

    // The host ends (and unmounts) before its bus goes.
    void TearDown() override { delete &platform::fp::DriveHostLauncher::shared(); }

    QString homePath() const { return dir.filePath(QStringLiteral("home")); }
    QString mountPath() const { return dir.filePath(QStringLiteral("home/Nuvaro Drive")); }

    static QList<platform::fp::DomainStatus> domains()
    {
        std::optional<QList<platform::fp::DomainStatus>> listed;
        platform::fp::DomainManager::listDomains(
            [&](const platform::fp::ManagerReply&, const QList<platform::fp::DomainStatus>& value) { listed = value; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return listed.has_value(); }, 10000));
        return listed.value_or(QList<platform::fp::DomainStatus>{});
    }
};

// The drive host's side of the bus, answering every request and recording
// it; it lists the domains in `listed` and answers GetProgress with
// `progress`.
class FakeDriveHost : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.corby.works.nuvarodesktop.Drive1")
public:
    // The drive domain as a host serving it lists it.
    static platform::fp::DomainStatus served()
    {
        platform::fp::DomainStatus status;
        status.domain = status::DriveDomain::domain();
        return status;
    }

    QStringList calls;
    QList<platform::fp::DomainStatus> listed{served()};
    // Removals get no answer (a host that hangs).
    bool holdRemovals = false;
    platform::fp::DomainProgress progress;

public Q_SLOTS:
    void AddDomain(const QString& identifier, const QString&) { calls << QStringLiteral("add ") + identifier; }
    QString RemoveDomain(const QString& identifier)
    {
        calls << QStringLiteral("remove ") + identifier;
        if (holdRemovals)
            setDelayedReply(true);
        return {};
    }
    void DisconnectDomain(const QString& identifier, const QString&, bool) { calls << QStringLiteral("disconnect ") + identifier; }
    void ReconnectDomain(const QString& identifier) { calls << QStringLiteral("reconnect ") + identifier; }
    QList<QVariantMap> ListDomains()
    {
        QList<QVariantMap> maps;
        for (const platform::fp::DomainStatus& status : listed)
            maps << platform::fp::DriveBus::statusToMap(status);
        return maps;
    }
    QVariantMap GetProgress(const QString&) { return platform::fp::DriveBus::progressToMap(progress); }
    void SignalEnumerator(const QString& identifier, const QString& container)
    {
        calls << QStringLiteral("enumerate %1 %2").arg(identifier, container);
    }
    void SignalErrorResolved(const QString& identifier, const QString&, qlonglong code)
    {
        calls << QStringLiteral("resolved %1 %2").arg(identifier).arg(code);
    }
};

// A bus of the test's own with a fake drive host on the drive's name, on a
// connection of its own (calls on one connection to itself never reach the
// bus, and a held answer would come back at once as an error).
struct FakeHostFixture : ::testing::Test {
    BareSessionBus bus;
    FakeDriveHost host;
    QDBusConnection hostBus{QStringLiteral("unconnected")};

    void SetUp() override
    {
        ASSERT_FALSE(bus.address().isEmpty());
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
        qunsetenv("NUVARO_DRIVE_BUS_NAME");
        platform::fp::DriveBus::registerTypes();
        hostBus = QDBusConnection::connectToBus(bus.address(), QStringLiteral("fake-drive-host"));
        ASSERT_TRUE(hostBus.isConnected());
        ASSERT_TRUE(hostBus.registerObject(QLatin1String(platform::fp::DriveBus::path), &host,
                                           QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        ASSERT_TRUE(hostBus.registerService(platform::fp::DriveBus::serviceName()));
    }
    void TearDown() override
    {
        delete &platform::fp::DriveHostLauncher::shared();
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-drive-host"));
    }
};

} // namespace nuvaro::test
