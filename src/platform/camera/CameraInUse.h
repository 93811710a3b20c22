#pragma once

#include <QString>

namespace nuvaro::platform::camera {

// Whether another program uses the camera at `devicePath` (a /dev/v4l/by-id
// link or a /dev/videoN node). Linux keeps no such flag, so: another of
// the user's processes holds the node open (a file descriptor under
// `procFolder`/<pid>/fd names it), or opening the node fails busy. This
// process's own descriptors don't count; processes whose descriptors can't
// be read (other users') are passed over. A path that names nothing is not
// in use. Blocks for as long as the walk of `procFolder` takes.
bool inUseByAnotherProcess(const QString& devicePath, const QString& procFolder = QStringLiteral("/proc"));

} // namespace nuvaro::platform::camera
