#include "support/PrivateBusApplication.h"

#include "support/BareSessionBus.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace nuvaro::test {

std::unique_ptr<QCoreApplication> applicationOnPrivateBus(int& argc, char** argv)
{
    // Listing the tests needs no bus.
    if (GTEST_FLAG_GET(list_tests))
        return std::make_unique<QCoreApplication>(argc, argv);
    // Made before anything opens the session bus, gone after the
    // application object and its bus connections.
    static BareSessionBus bus;
    if (bus.address().isEmpty()) {
        std::fprintf(stderr, "cannot start a session bus for the test\n");
        std::exit(2);
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    return std::make_unique<QCoreApplication>(argc, argv);
}

} // namespace nuvaro::test
