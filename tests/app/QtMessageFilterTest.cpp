// Both executables clean Qt's own messages from the first line on.
#include "support/TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Runs `program` to its end and returns what it wrote to standard error.
QString errorOutput(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
    }
    return QString::fromUtf8(process.readAllStandardError());
}

} // namespace

TEST(QtMessageFilter, DesktopCleansWhatQtLogsWhileItStarts)
{
    // Qt names the platform plugin it cannot load while the application
    // object is made, before any code of ours runs.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("Bearer abc123"));
    const QString output = errorOutput(QStringLiteral(NUVARO_DESKTOP_EXECUTABLE), {}, environment);
    EXPECT_TRUE(output.contains(QStringLiteral("<redacted>"))) << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("abc123"))) << output.toStdString();
}

TEST(QtMessageFilter, DriveCleansWhatQtLogs)
{
    // With QDBUS_DEBUG set, QtDBus logs every message it handles, arguments
    // included.
    QTemporaryDir dir;
    const QString busName = QStringLiteral("com.corby.works.nuvarodesktop.Test.f")
        + nuvaro::test::uniqueName(QString()).remove(QLatin1Char('-'));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("NUVARO_DRIVE_BUS_NAME"), busName);
    environment.insert(QStringLiteral("QDBUS_DEBUG"), QStringLiteral("1"));
    QProcess drive;
    drive.setProcessEnvironment(environment);
    drive.start(QStringLiteral(NUVARO_DRIVE_EXECUTABLE), {});
    ASSERT_TRUE(drive.waitForStarted());
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bus.interface()->isServiceRegistered(busName).value(); }, 10000));

    QDBusMessage call = QDBusMessage::createMethodCall(busName, QStringLiteral("/"), QStringLiteral("org.example.None"),
                                                       QStringLiteral("Call"));
    call << QStringLiteral("Bearer abc123 https://h.example/p?sig=secret");
    // Any answer: the drive has handled the call, and logged it.
    bus.call(call, QDBus::Block, 10000);
    drive.kill();
    drive.waitForFinished();

    const QString output = QString::fromUtf8(drive.readAllStandardError());
    EXPECT_TRUE(output.contains(QStringLiteral("https://h.example/p?<redacted>"))) << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("secret"))) << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("abc123"))) << output.toStdString();
}
