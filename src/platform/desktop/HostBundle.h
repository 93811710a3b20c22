#pragma once

#include <QString>

namespace nuvaro::platform {

// Where the parts of the running application's bundle are. The application
// is a folder "<name>.app" whose "Contents" holds "MacOS/nuvaro-desktop" (the
// application), "Info.json", "Resources/" and "PlugIns/" (host-only
// executables such as the drive host). Every executable of the bundle lies
// one level below "Contents", so each finds the others from its own path
// (/proc/self/exe, which names the bundle also when started through a link).
class HostBundle {
public:
    // The bundle's "Contents" folder, from the running executable.
    static QString contentsPath();
    // The application executable: "Contents/MacOS/nuvaro-desktop".
    static QString applicationExecutablePath();
    // A host-only executable: "Contents/PlugIns/<name>".
    static QString plugInPath(const QString& name);
};

} // namespace nuvaro::platform
