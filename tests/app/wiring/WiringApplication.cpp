#include <QApplication>

#include <memory>

// The delegate's web profile and the engine need a QApplication made the
// way the web engine wants it; nothing here needs a display.
std::unique_ptr<QCoreApplication> nuvaroMakeTestApplication(int& argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return std::make_unique<QApplication>(argc, argv);
}
