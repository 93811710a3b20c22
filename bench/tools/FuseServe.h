#pragma once

// The bench's own FUSE file systems' session: mounted and served as the
// drive's mount is (libfuse's loop on several threads, one device
// descriptor for all of them).

#define FUSE_USE_VERSION 35

#include <fuse3/fuse_lowlevel.h>

#include <cstdio>
#include <vector>

namespace nuvaro::bench {

// Mounts `operations` on `mountFolder` with the session options
// `arguments` (as a command line's, the program's name first) and serves
// them until SIGTERM or SIGINT. The exit status: 0 once unmounted, 1 when
// it could not mount or its loop failed.
inline int serveFuse(std::vector<char*> arguments, const fuse_lowlevel_ops& operations, const char* mountFolder)
{
    fuse_args args = FUSE_ARGS_INIT(int(arguments.size()), arguments.data());
    fuse_session* session = fuse_session_new(&args, &operations, sizeof operations, nullptr);
    if (!session || fuse_set_signal_handlers(session) != 0 || fuse_session_mount(session, mountFolder) != 0) {
        std::fprintf(stderr, "cannot mount %s\n", mountFolder);
        return 1;
    }
    fuse_loop_config config{};
    config.clone_fd = 0;
    config.max_idle_threads = 8;
    // Negative: it failed; a signal's number: it was told to stop.
    const int result = fuse_session_loop_mt(session, &config);
    fuse_session_unmount(session);
    fuse_remove_signal_handlers(session);
    fuse_session_destroy(session);
    return result < 0 ? 1 : 0;
}

} // namespace nuvaro::bench
