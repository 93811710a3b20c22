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
    static void setBundleIdentifier(const QString& identifier);
};

} // namespace nuvaro::platform
