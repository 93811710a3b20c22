#pragma once

#include <QString>

namespace nuvaro::platform {

// Who this process is: the bundle identifier names the standard defaults
// suite and the application's log subsystem. A dock app runs the same
// executable under an identifier of its own.
class AppIdentity {
public:
    static constexpr const char* kDefaultBundleIdentifier = "com.corby.works.nuvarodesktop";

    static QString bundleIdentifier();
    // Sets the identifier; an empty one restores the default. The identifier
    // names files and folders, so one that is not a single safe path
    // component (see Files::isSafeComponent) is refused: the identifier stays
    // as it was and false is returned.
    static bool setBundleIdentifier(const QString& identifier);
};

} // namespace nuvaro::platform
