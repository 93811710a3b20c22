#pragma once

#include <QLatin1String>
#include <QString>

namespace nuvaro::platform::fp {

// The identifiers of the host's special containers. Every other identifier is
// the extension's own (a drive item's server id, or a local id the host made
// for an item that has not reached the service yet).
struct ItemIdentifiers {
    static constexpr const char* rootContainer = "__root__";
    static constexpr const char* workingSet = "__working_set__";
    static constexpr const char* trashContainer = "__trash__";

    // True for one of the three identifiers above.
    static bool isSpecial(const QString& identifier)
    {
        return identifier == QLatin1String(rootContainer) || identifier == QLatin1String(workingSet)
            || identifier == QLatin1String(trashContainer);
    }
};

} // namespace nuvaro::platform::fp
