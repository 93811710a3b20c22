#pragma once

#include <QString>

#include <memory>

namespace nuvaro::platform::fp::host {

class DriveFileSystem;

// A DriveFileSystem mounted with the kernel's FUSE (libfuse3's low-level
// API): a few threads read the kernel's requests and hand them to the file
// system's thread, except reads and writes of open files, which they serve
// themselves. Calls that wait for the extension (a listing, a download) tie
// up no thread. An interrupted open (Ctrl-C on cat) stops waiting at once.
//
// The mount shows only to its owner (and root); it needs /dev/fuse and
// permission to mount (root, or fusermount3).
class FuseMount {
public:
    struct Options {
        // Lets the kernel read open files straight from their local bytes
        // where it allows that (it needs root); off, or where it refuses,
        // every read of an open file is served here.
        bool passthrough = true;
    };

    // Mounts `fileSystem` on the empty folder `mountPath` (made when
    // missing). `fileSystem` outlives the mount. None, with `error`, when
    // the kernel refuses.
    static std::unique_ptr<FuseMount> mount(DriveFileSystem& fileSystem, const QString& mountPath,
                                            QString* error = nullptr);
    static std::unique_ptr<FuseMount> mount(DriveFileSystem& fileSystem, const QString& mountPath, Options options,
                                            QString* error = nullptr);
    // Unmounts (lazily when something still uses the mount) and waits for the
    // threads to end.
    ~FuseMount();

    FuseMount(const FuseMount&) = delete;
    FuseMount& operator=(const FuseMount&) = delete;

    const QString& path() const;

    struct State;

private:
    explicit FuseMount(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

} // namespace nuvaro::platform::fp::host
