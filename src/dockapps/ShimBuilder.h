#pragma once

#include "dockapps/ShimError.h"
#include "platform/Result.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <optional>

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

    // The steps of a build, in the order a build takes them. Each answers
    // none on success, else the error of its step.

    // A new staging path beside `destination`: ".staging-<UUID, upper
    // case>.app" in the same folder, which is made (mode 0755, with its
    // parents) when missing: io "folder". Nothing is made at the path.
    static platform::Result<QString, ShimError> stagingPathFor(const QString& destination);

    // Copies the host bundle to `stagingPath` with "/bin/cp -a" (modes,
    // times and links kept): io "copy".
    static std::optional<ShimError> copyHost(const QString& hostPath, const QString& stagingPath);

    // Removes what a dock app must not inherit from "Contents", each only
    // when present and in this order: "PlugIns" (the host-only
    // executables), "_CodeSignature" (the host's seal) and
    // "embedded.provisionprofile": io "strip <name>".
    static std::optional<ShimError> stripHostOnly(const QString& bundlePath);

    // Writes the dock app's icon: "Contents/Resources/AppIcon.icns"
    // (IcnsWriter; io "icns" when it cannot be encoded, io "icns write" when
    // it cannot be written) and "AppIcon.png", 512 pixels, for the desktop
    // entry (io "icns write").
    static std::optional<ShimError> writeIcon(const QImage& icon, const QString& bundlePath);

    // Seals the bundle for `bundleID` (sign "app"), then verifies the seal
    // against the files and Info.json's identifier (sign "verify").
    static std::optional<ShimError> sign(const QString& bundlePath, const QString& bundleID);

    // Puts the staging bundle at `destination`. When something is there,
    // the two are swapped in one step (io "replace") and the old copy, now
    // at the staging path, is removed (a failed removal is not reported);
    // else the staging bundle is renamed to it without replacing anything
    // that appeared meanwhile (io "move").
    static std::optional<ShimError> install(const QString& stagingPath, const QString& destination);

    // Removes a staging folder, whatever a build left in it; failures are
    // ignored.
    static void removeStaging(const QString& stagingPath);
};

} // namespace nuvaro::dockapps
