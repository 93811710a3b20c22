/*
 * Tries candidate folders in order of preference and returns the first that exists, with the home
 * folder as the untested last resort.
 */
#include "platform/desktop/ScreenshotFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace nuvaro::platform {
namespace {

bool isFolder(const QString& path)
{
    // A symbolic link to a folder passes too, since isDir() follows links.
    return !path.isEmpty() && QFileInfo(path).isDir();
}

} // namespace

QString screenshotFolder()
{
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // Joining onto an empty base would give "/Screenshots" at the file system root.
    if (!pictures.isEmpty()) {
        const QString screenshots = QDir::cleanPath(pictures + QStringLiteral("/Screenshots"));
        if (isFolder(screenshots))
            return screenshots;
    }
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (isFolder(desktop))
        return QDir::cleanPath(desktop);
    return QDir::homePath();
}

} // namespace nuvaro::platform
