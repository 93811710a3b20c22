#pragma once

#include "dockapps/ShimError.h"
#include "platform/Result.h"

#include <QDBusConnection>
#include <QImage>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace nuvaro::dockapps {

// Builds dock-app bundles from the host's bundle, and runs the desktop's
// command-line tools for them. Keeps no state.
class ShimBuilder {
public:
    // The identity of the dock app to build.
    struct Spec {
        QString key;                 // the dock app's key (its bundle id and scheme)
        QString label;               // the display name, already cleaned
        QUrl startUrl;               // the start page
        std::optional<QImage> icon;  // none keeps the host's icon
        QString hostVersion;         // the host's short version
        QString hostBundleId;        // the host's bundle identifier
        QString hostPath;            // where the host bundle lies
    };

    // Builds the dock app for `spec` from the host bundle at `hostPath` and
    // installs it at `destination` (a "<name>.app" folder): a copy of the
    // host without its host-only parts, with the dock app's Info.json and
    // icon, sealed and verified, swapped in for what was there in one step
    // after a running copy of that dock app (the owner of its bus name on
    // `bus`, when its executable lies inside `destination`) is forced to
    // end; then registered with the desktop (registerApp). The staging
    // folder is gone when it returns; until the swap a failure leaves
    // `destination` untouched. Blocks its thread: call it off the main
    // thread.
    // `beforeVerify` is called with the staging path between writing the
    // seal and verifying it (tests change a file there).
    using StagingHook = std::function<void(const QString& stagingPath)>;
    static std::optional<ShimError> build(const Spec& spec, const QString& hostPath, const QString& destination,
                                          const QDBusConnection& bus = QDBusConnection::sessionBus(),
                                          const StagingHook& beforeVerify = {});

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

    // Rewrites the bundle's Contents/Info.json for the dock app: its bundle id
    // (bundleIdFor(key)), names, icon file ("AppIcon"), URL scheme, usage
    // texts and the Nuvaro keys the runner reads; the updater's six keys
    // and the host-only usage keys go; every other key stays. io "read
    // plist" when the file is not a JSON object, io "write plist" when it
    // cannot be written (atomically). Read as platform::bundles::infoOf
    // reads it.
    static std::optional<ShimError> writeInfo(const QString& bundlePath, const Spec& spec);

    // The keys writeInfo removes: the updater's six, then four of the
    // host's own.
    static const QStringList& removedInfoKeys();

    // Writes the dock app's icon: "Contents/Resources/AppIcon.icns"
    // (IcnsWriter; io "icns" when it cannot be encoded, io "icns write" when
    // it cannot be written) and "AppIcon.png", 512 pixels, for the desktop
    // entry (io "icns write").
    static std::optional<ShimError> writeIcon(const QImage& icon, const QString& bundlePath);

    // Seals the bundle for `bundleID` (sign "app"), then verifies the seal
    // against the files and Info.json's identifier (sign "verify").
    static std::optional<ShimError> sign(const QString& bundlePath, const QString& bundleID,
                                         const StagingHook& beforeVerify = {});

    // Puts the staging bundle at `destination`. When something is there,
    // the two are swapped in one step (io "replace") and the old copy, now
    // at the staging path, is removed (a failed removal is not reported);
    // else the staging bundle is renamed to it without replacing anything
    // that appeared meanwhile (io "move").
    static std::optional<ShimError> install(const QString& stagingPath, const QString& destination);

    // Registers the installed bundle at `bundlePath` with the desktop:
    // "<bundle id>.desktop" in the applications folder of $XDG_DATA_HOME
    // (Name, Exec of the bundle's executable with "%u", Icon, StartupWMClass,
    // the scheme's MimeType, X-Nuvaro-BundleID and X-Nuvaro-AppKey), then
    // update-desktop-database on that folder and xdg-mime making the dock
    // app the scheme's handler. Nothing here fails the build, which has
    // installed the bundle by then: an entry that cannot be written is
    // logged, and so are the tools' failures (run).
    static void registerApp(const QString& bundlePath, const Spec& spec);

    // Undoes registerApp for the dock app `key`: its desktop entry and its
    // scheme's default in mimeapps.list go (failures ignored), then
    // update-desktop-database runs. Blocks: off the main thread.
    static void unregisterApp(const QString& key);
    // `mimeapps` (a mimeapps.list) without the default of `mimeType` to
    // `desktopId`; every other line as it was.
    static QByteArray withoutDefault(const QByteArray& mimeapps, const QString& mimeType, const QString& desktopId);

    // The desktop entry registerApp writes.
    static QByteArray desktopEntryFor(const QString& bundlePath, const Spec& spec);

    // Removes a staging folder, whatever a build left in it; failures are
    // ignored.
    static void removeStaging(const QString& stagingPath);
};

} // namespace nuvaro::dockapps
