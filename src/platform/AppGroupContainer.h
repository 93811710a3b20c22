#pragma once

#include <QString>

#include <optional>

namespace nuvaro::platform {

// The folder that the application and the drive process share for one app
// group: $XDG_DATA_HOME/nuvaro-desktop/groups/<groupId>, mode 0700, created on
// first use. Both processes run as the same user, so the mode keeps every
// other user out.
class AppGroupContainer {
public:
    // The container's path, or none when the group id is not a plain name or
    // the folder cannot be created as a private directory of this user. "No
    // container" is a real answer callers must handle.
    static std::optional<QString> path(const QString& groupId);
};

} // namespace nuvaro::platform
