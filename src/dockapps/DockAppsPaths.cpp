/*
 * Joins the user's generic data folder with fixed names, the running application's identifier or a
 * key, working the text out afresh on each call and never checking the disk.
 */
#include "dockapps/DockAppsPaths.h"

#include "platform/AppIdentity.h"

#include <QStandardPaths>

namespace nuvaro::dockapps::paths {
namespace {

QString dataHome() { return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation); }

} // namespace

QString folder() { return dataHome() + QStringLiteral("/nuvaro-desktop/Nuvaro Apps"); }

QString support()
{
    return dataHome() + QLatin1Char('/') + platform::AppIdentity::bundleIdentifier() + QStringLiteral("/DockApps");
}

// The key becomes part of the file name unchanged, so callers must pass a valid one.
QString iconPath(const QString& key) { return support() + QLatin1Char('/') + key + QStringLiteral(".png"); }

} // namespace nuvaro::dockapps::paths
