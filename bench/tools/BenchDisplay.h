#pragma once

#include "support/PrivateDisplay.h"

#include <QByteArray>

#include <benchmark/benchmark.h>

#include <memory>

namespace nuvaro::bench {

// A private X display for one benchmark, named in DISPLAY (with Qt's xcb
// platform) before the benchmark makes its application; none, with the
// benchmark skipped and the reason given, when it could not start.
inline std::unique_ptr<test::PrivateDisplay> startDisplay(benchmark::State& state,
                                                          const test::DisplayOptions& options = {})
{
    QString error;
    auto display = test::PrivateDisplay::start(options, &error);
    if (!display) {
        state.SkipWithError(qPrintable(error));
        return nullptr;
    }
    qputenv("DISPLAY", display->name());
    qputenv("QT_QPA_PLATFORM", "xcb");
    return display;
}

// The arguments a benchmark's QApplication is made with (they must outlive
// it).
inline int& applicationArgc()
{
    static int argc = 1;
    return argc;
}
inline char** applicationArgv()
{
    static char name[] = "nuvaro_bench";
    static char* argv[] = {name, nullptr};
    return argv;
}

} // namespace nuvaro::bench
