#pragma once

#include <QString>

// Where dock apps live on disk. Nothing here creates anything: the bundle
// builder makes folder() when it installs a bundle, the icon code makes
// support().
namespace nuvaro::dockapps::paths {

// The folder of every generated bundle: $XDG_DATA_HOME/nuvaro-desktop/Nuvaro
// Apps (Linux has no per-user Applications folder).
QString folder();

// The folder of the dock apps' icons: $XDG_DATA_HOME/<running application's
// bundle identifier>/DockApps.
QString support();

// The icon file of the dock app `key`: support()/<key>.png.
QString iconPath(const QString& key);

} // namespace nuvaro::dockapps::paths
