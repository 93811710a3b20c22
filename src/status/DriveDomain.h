#pragma once

#include "platform/fileprovider/Domain.h"
#include "platform/fileprovider/FileProviderError.h"

#include <QString>

#include <functional>
#include <optional>

namespace nuvaro::status {

// The application's handle on its one drive domain: the same identifier and
// display name for every user (DriveSignal names the same domain), added to
// and removed from the drive host, and its folder opened in the file
// manager. It decides nothing: the drive sync coordinator does. Every
// operation starts the drive host first when none runs
// (DriveHostLauncher). Main thread only; completions run later, on the main
// thread.
class DriveDomain {
public:
    using Completion = std::function<void(const std::optional<platform::fp::Error>&)>;
    // A removal's outcome also names the folder that received the domain's
    // unsynced files (empty when there were none): removal never deletes
    // what has not reached the service.
    using RemoveCompletion =
        std::function<void(const std::optional<platform::fp::Error>&, const QString& recoveryPath)>;

    // "nuvaro-drive".
    static QString identifier();
    // The domain: identifier() with the display name "Nuvaro Drive".
    static const platform::fp::Domain& domain();

    // Adds the domain to the host (an added domain stays as it is). Logs
    // "drive domain registered", or "drive domain add failed: " and the
    // error's description, then calls `completion`.
    static void registerDomain(Completion completion = {});

    // Removes the domain from the host. Logs "drive domain removed", or
    // "drive domain remove failed: " and the error's description, then calls
    // `completion`.
    static void remove(RemoveCompletion completion = {});

    // Opens the domain's folder in the file manager, registering the domain
    // first when the host does not serve it (at most kOpenAttempts
    // registrations; after a failed one nothing opens). A folder the host
    // can't name is logged ("drive root URL unavailable: ..."). `unopened`
    // is called when the folder is known but nothing on the desktop could
    // open it.
    static void openInFinder(std::function<void()> unopened = {});
    static constexpr int kOpenAttempts = 3;

    // An error as a log line shows it: "<domain> <code>: <description>".
    static QString describe(const platform::fp::Error& error);

private:
    static void open(int registrationsLeft, std::function<void()> unopened);
};

} // namespace nuvaro::status
