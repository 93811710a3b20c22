#pragma once

#include <QString>

namespace nuvaro::platform::fp {

// A drive domain: its identifier and the name the file manager shows.
struct Domain {
    QString identifier;
    QString displayName;

    bool operator==(const Domain&) const = default;
};

} // namespace nuvaro::platform::fp
