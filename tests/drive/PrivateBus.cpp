#include "support/PrivateBusApplication.h"

// Each test counts the shared session's notices on a bus of its own.
std::unique_ptr<QCoreApplication> nuvaroMakeTestApplication(int& argc, char** argv)
{
    return nuvaro::test::applicationOnPrivateBus(argc, argv);
}
