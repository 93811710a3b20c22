/*
 * Derives an application's storage places from its bundle id and the standard user folders, purely
 * by joining strings; nothing is created on disk.
 */
#include "platform/AppPaths.h"

#include "platform/Files.h"

#include <QStandardPaths>

namespace nuvaro::platform {

std::optional<AppPaths> AppPaths::forBundle(const QString& bundleId)
{
    if (!Files::isSafeComponent(bundleId))
        return std::nullopt;
    const QString ours = QStringLiteral("/nuvaro-desktop/");
    // Storage and cache get the same suffix under different base folders: the id a.b gives
    // /nuvaro-desktop/web/a.b below each.
    const QString web = ours + QStringLiteral("web/") + bundleId;
    AppPaths paths;
    paths.defaultsFile = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + ours
        + QStringLiteral("defaults/") + bundleId + QStringLiteral(".json");
    paths.profileName = bundleId;
    paths.webStorage = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + web;
    paths.webCache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + web;
    paths.keychainService = bundleId;
    return paths;
}

} // namespace nuvaro::platform
