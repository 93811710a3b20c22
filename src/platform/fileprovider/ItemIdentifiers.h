#pragma once

namespace nuvaro::platform::fp {

// The identifiers of the host's special containers.
struct ItemIdentifiers {
    static constexpr const char* rootContainer = "__root__";
    static constexpr const char* workingSet = "__working_set__";
    static constexpr const char* trashContainer = "__trash__";
};

} // namespace nuvaro::platform::fp
