#pragma once

#include <QString>

namespace nuvaro::platform::fp {

// The drive host's D-Bus service on the session bus: the nuvaro-drive process
// owns the name and serves its domains there; the application (and the
// drive's own extension code) talk to it through DomainManager.
struct DriveBus {
    static constexpr const char* path = "/com/corby/works/nuvarodesktop/Drive";
    static constexpr const char* interface = "com.corby.works.nuvarodesktop.Drive1";
    // Errors the host answers with.
    static constexpr const char* noSuchDomainError = "com.corby.works.nuvarodesktop.Drive1.Error.NoSuchDomain";
    // Message: "<error domain>\n<code>\n<description>".
    static constexpr const char* fileProviderError = "com.corby.works.nuvarodesktop.Drive1.Error.FileProvider";

    // "com.corby.works.nuvarodesktop.Drive", or NUVARO_DRIVE_BUS_NAME (tests
    // give each process its own).
    static QString serviceName();
};

} // namespace nuvaro::platform::fp
