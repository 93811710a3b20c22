#include <QApplication>

#include <memory>

// The engine's page needs a QApplication made the way the web engine wants
// it; no page here is shown, so Qt's offscreen platform does.
std::unique_ptr<QCoreApplication> nuvaroMakeTestApplication(int& argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return std::make_unique<QApplication>(argc, argv);
}
