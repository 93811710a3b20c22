// The one main() of every test executable: each test process gets its own
// data, config and cache folders, so no test sees another's files, and a Qt
// application object for the event loop.
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

// A suite that needs widgets defines this to make a QApplication instead.
__attribute__((weak)) std::unique_ptr<QCoreApplication> nuvaroMakeTestApplication(int& argc, char** argv)
{
    return std::make_unique<QCoreApplication>(argc, argv);
}

int main(int argc, char** argv)
{
    QTemporaryDir home;
    if (!home.isValid()) {
        fprintf(stderr, "cannot create a temporary folder for the test\n");
        return 2;
    }
    nuvaro::test::isolateUserFolders(home.path());
    ::testing::InitGoogleTest(&argc, argv);
    auto app = nuvaroMakeTestApplication(argc, argv);
    return RUN_ALL_TESTS();
}
