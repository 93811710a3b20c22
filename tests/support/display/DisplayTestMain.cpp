// The application of suites whose tests need an X display: each test process
// gets an Xvfb of its own (with openbox), set up as its suite registered it
// (see PrivateDisplay.h), and a QApplication on it; a suite may ask for a
// session bus of the process's own too.
#include "support/BareSessionBus.h"
#include "support/PrivateDisplay.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

std::unique_ptr<QCoreApplication> nuvaroMakeTestApplication(int& argc, char** argv)
{
    // GoogleTest has read its flags from the command line by now. Listing
    // the tests needs no display.
    if (GTEST_FLAG_GET(list_tests))
        return std::make_unique<QCoreApplication>(argc, argv);
    const QString suite =
        QString::fromStdString(GTEST_FLAG_GET(filter)).section(QLatin1Char('.'), 0, 0);
    const nuvaro::test::DisplayOptions options = nuvaro::test::displayOptionsFor(suite);
    if (options.privateSessionBus) {
        // Made before anything opens the session bus; it ends with the
        // process, after every client of it.
        static nuvaro::test::BareSessionBus bus(true);
        if (bus.address().isEmpty()) {
            std::fprintf(stderr, "cannot start a session bus for the test\n");
            std::exit(2);
        }
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    }
    static std::unique_ptr<nuvaro::test::PrivateDisplay> display;
    QString error;
    display = nuvaro::test::PrivateDisplay::start(options, &error);
    if (!display) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        std::exit(2);
    }
    qputenv("DISPLAY", display->name());
    qputenv("QT_QPA_PLATFORM", "xcb");
    qunsetenv("QT_SCREEN_SCALE_FACTORS");
    qunsetenv("QT_AUTO_SCREEN_SCALE_FACTOR");
    if (options.scaleFactor.isEmpty())
        qunsetenv("QT_SCALE_FACTOR");
    else
        qputenv("QT_SCALE_FACTOR", options.scaleFactor);
    return std::make_unique<QApplication>(argc, argv);
}
