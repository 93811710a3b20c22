#pragma once

#include <QString>

#include <optional>

namespace nuvaro::platform {

// Where an application with a given bundle identifier keeps its own data:
// the host under its identifier, each dock app under its own. Everything
// that writes such data, and the removal of a dock app that deletes it,
// takes the places from here, so that nothing is written where a removal
// does not look.
struct AppPaths {
    // The standard defaults suite (window state included):
    // $XDG_CONFIG_HOME/nuvaro-desktop/defaults/<id>.json.
    QString defaultsFile;
    // The persistent web profile's name, and its storage (cookies, local
    // storage) and cache folders: $XDG_DATA_HOME/nuvaro-desktop/web/<id> and
    // $XDG_CACHE_HOME/nuvaro-desktop/web/<id>.
    QString profileName;
    QString webStorage;
    QString webCache;
    // The keychain service of the sign-in value.
    QString keychainService;

    // None when `bundleId` is not one safe path component
    // (Files::isSafeComponent): it would name a place outside these folders.
    static std::optional<AppPaths> forBundle(const QString& bundleId);
};

} // namespace nuvaro::platform
