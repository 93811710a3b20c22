#pragma once

#include <QString>

namespace nuvaro::platform::fp::host {

class DriveFileSystem;

// Files saved into a drive's bare mount folder while no mount covered it
// (between a host's end and the next mount) would be hidden by the next
// mount. They are moved out before mounting and taken into the drive once
// mounted, as new files and folders of the user's, so that they upload.
namespace FoundFiles {

// Moves everything in `bareFolder` except the names in `keep` into
// `foundFolder` (a folder of the replica, on the same file system). False
// when something could not be moved: the folder must not be mounted over.
bool moveOut(const QString& bareFolder, const QString& foundFolder, const QStringList& keep);

// Creates what `foundFolder` holds in `fileSystem`'s root, through the file
// system's own calls (local creates), removing each file once it is in. A
// name the drive already has takes " (found)" before its extension; a file
// that still cannot go in stays in `foundFolder` for the next mount. Runs
// on the file system's thread, partly after it returns.
void takeIn(DriveFileSystem& fileSystem, const QString& foundFolder);

} // namespace FoundFiles

} // namespace nuvaro::platform::fp::host
