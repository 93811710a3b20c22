#include <QApplication>

#include <memory>

// The mark-up tests measure text and show the canvas: widgets, drawn
// offscreen so no test depends on a display or on the focus of other windows.
std::unique_ptr<QCoreApplication> nuvaroMakeTestApplication(int& argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return std::make_unique<QApplication>(argc, argv);
}
