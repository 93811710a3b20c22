/*
 * Derives bundle paths from the folder of the running executable, without checking that anything
 * exists there.
 */
#include "platform/desktop/HostBundle.h"

#include <QCoreApplication>
#include <QDir>

namespace nuvaro::platform {

QString HostBundle::contentsPath()
{
    // cleanPath() resolves the ".." as text: "/x/N.app/Contents/PlugIns/.." becomes
    // "/x/N.app/Contents".
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/.."));
}

QString HostBundle::applicationExecutablePath()
{
    return contentsPath() + QStringLiteral("/MacOS/nuvaro-desktop");
}

QString HostBundle::plugInPath(const QString& name)
{
    return contentsPath() + QStringLiteral("/PlugIns/") + name;
}

} // namespace nuvaro::platform
