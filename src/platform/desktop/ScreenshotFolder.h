#pragma once

#include <QString>

namespace nuvaro::platform {

// Where the user keeps screenshots. Linux has no system setting for it; the
// desktop's own screenshot tool fills "Screenshots" in the Pictures folder
// (XDG_PICTURES_DIR of the desktop's user-dirs file), so that folder is the
// answer when it exists as a folder, else the Desktop (XDG_DESKTOP_DIR) when
// it exists as a folder, else the home folder. Reads the file system on
// every call: the folders may come and go.
QString screenshotFolder();

} // namespace nuvaro::platform
