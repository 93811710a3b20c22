#include <QApplication>

#include <memory>

namespace {

QtMessageHandler previousHandler = nullptr;

// The offscreen platform says so each time a window asks for what only a
// display has (opacity, stacking); that is expected here, not news.
void dropPlatformLimits(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.startsWith(QLatin1String("This plugin does not support")))
        return;
    previousHandler(type, context, message);
}

} // namespace

// The application of a suite that shows, measures or paints widgets without
// a display (nuvaro_test_suite's OFFSCREEN): Qt's offscreen platform, so no
// test meets a real screen, a window manager or another window's focus.
std::unique_ptr<QCoreApplication> nuvaroMakeTestApplication(int& argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    previousHandler = qInstallMessageHandler(dropPlatformLimits);
    return std::make_unique<QApplication>(argc, argv);
}
