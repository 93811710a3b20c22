/*
 * Maps a group id to its shared folder, creating the folder when needed and giving no value on
 * failure.
 */
#include "platform/AppGroupContainer.h"

#include "platform/Files.h"

#include <QStandardPaths>

namespace nuvaro::platform {

std::optional<QString> AppGroupContainer::path(const QString& groupId)
{
    if (!Files::isSafeComponent(groupId))
        return std::nullopt;
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // An empty base would make the path below start at the filesystem root.
    if (data.isEmpty())
        return std::nullopt;
    const QString dir = data + QStringLiteral("/nuvaro-desktop/groups/") + groupId;
    if (!Files::ensurePrivateDir(dir, 0700))
        return std::nullopt;
    return dir;
}

} // namespace nuvaro::platform
