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

    // Mounts `fileSystem` on the folder `mountPath`: one made here (made
    // when missing), or an empty one; never a hidden folder or one holding
    // files of its own (mountable() says which). `fileSystem` outlives the
    // mount. None, with `error`, when the folder is not one of those or the
    // kernel refuses.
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

    // True when a mount of `domain` may go on `path`: a folder that is
    // missing, empty (but for the mark a mount leaves) or taken by an
    // earlier mount of `domain`, and not hidden. A mount over anything else
    // would hide the files there (a mount over ~/.config hides the user's
    // settings). With no `domain`, a folder holding files is never
    // mountable, marked or not.
    static bool mountable(const QString& path, const QString& domain = {});
    // Gives the bare folder `path` that mounts of `domain` took back as it
    // was before: its mode, without the mark, and gone when they made it
    // (and it is still empty). A folder the domain never took is left
    // alone. False when it cannot be given back (still mounted).
    static bool giveBack(const QString& path, const QString& domain);

    // Ends the kernel connections of the drive mounts directly in `parent`
    // (a host's mount folders), whoever serves them: requests waiting on
    // them fail, and so does every later access until they are detached.
    // For a host that cannot end because its threads wait on them.
    static void abortMountsIn(const QString& parent);

    struct State;

private:
    explicit FuseMount(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

} // namespace nuvaro::platform::fp::host
