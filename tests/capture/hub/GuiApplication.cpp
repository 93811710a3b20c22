#include <QGuiApplication>

#include <memory>

// The hub copies links to the clipboard and opens them through the desktop's
// URL opener: both need a GUI application, which needs no real display here.
std::unique_ptr<QCoreApplication> nuvaroMakeTestApplication(int& argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return std::make_unique<QGuiApplication>(argc, argv);
}
