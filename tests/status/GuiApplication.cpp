#include <QApplication>

#include <memory>

// The status windows' tests show widgets.
std::unique_ptr<QCoreApplication> nuvaroMakeTestApplication(int& argc, char** argv)
{
    return std::make_unique<QApplication>(argc, argv);
}
