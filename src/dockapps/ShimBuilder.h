#pragma once

#include "dockapps/ShimError.h"
#include "platform/Result.h"

#include <QString>
#include <QStringList>

namespace nuvaro::dockapps {

// Builds dock-app bundles from the host's bundle, and runs the desktop's
// command-line tools for them. Keeps no state.
class ShimBuilder {
public:
    // Runs `program` (an absolute path) with `arguments` as given, no shell,
    // and waits for it to end: its standard input and output are the null
    // device. Exit status 0 gives 0. Any other ending gives `failure`, after
    // one log line "dockapps: <program's file name> exit <status>: <the
    // first 300 bytes of its standard error>" (UTF-8, invalid bytes
    // replaced; what it writes past them is read and dropped). A program
    // that cannot be started gives `failure` without a log line. Blocks
    // its thread: call it off the main thread.
    static platform::Result<int, ShimError> run(const QString& program, const QStringList& arguments,
                                               const ShimError& failure);

    // How much of a tool's standard error the log line keeps.
    static constexpr qsizetype kErrorBytes = 300;
};

} // namespace nuvaro::dockapps
