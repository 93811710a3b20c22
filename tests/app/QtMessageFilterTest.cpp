// Both executables clean Qt's own messages from the first line on.
#include <QProcess>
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

TEST(QtMessageFilter, DriveCleansWhatItLogs)
{
    const QString output = errorOutput(QStringLiteral(NUVARO_DRIVE_EXECUTABLE),
                                       {QStringLiteral("https://h.example/p?sig=secret"), QStringLiteral("Bearer"),
                                        QStringLiteral("abc123")},
                                       QProcessEnvironment::systemEnvironment());
    EXPECT_TRUE(output.contains(QStringLiteral("https://h.example/p?<redacted>"))) << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("secret"))) << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("abc123"))) << output.toStdString();
}
