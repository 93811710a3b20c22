#include <QApplication>

#include <memory>

// The shell's tests show widgets: they need a QApplication.
std::unique_ptr<QCoreApplication> nuvaroMakeTestApplication(int& argc, char** argv)
{
    return std::make_unique<QApplication>(argc, argv);
}
