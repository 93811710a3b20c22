#pragma once

#include <QtGlobal>

#include <chrono>

namespace nuvaro::platform::fp::host {

// Fails the requests a FUSE connection's host leaves unread when it ends.
//
// The kernel fails a request its host read and never answered as soon as the
// device it was read through closes, but one still queued only when the
// connection ends: aborted, or every device of it closed. A host killed
// while its notice waits in the kernel for a folder's lock keeps a device of
// the connection open (see KernelNotices); when what holds that lock is an
// application's request still queued, nothing would ever read it: the notice
// would wait for good, the host would never finish dying, and the
// application would hang. Aborting the connection takes
// /sys/fs/fuse/connections, which is often not mounted, or root.
//
// So a process of its own, started with the mount and out of the host's
// process group, holds a clone of the device and only waits while the host
// serves. Once the host's open files are closed (it ended, however) or
// end() was called, it answers every request still coming with ENOTCONN, as
// an aborted connection would: the lock goes, the notice goes through, the
// host ends. The keeper ends with the host's last thread, or when the
// connection does; its device, the last one, then closes, which ends the
// connection for whoever still uses the mount.
class ConnectionKeeper {
public:
    // Keeps the connection of `device` (the /dev/fuse descriptor requests
    // are read through). Without a keeper (a warning says why) where the
    // system refuses one.
    explicit ConnectionKeeper(int device);
    // end()s the keeper.
    ~ConnectionKeeper();

    ConnectionKeeper(const ConnectionKeeper&) = delete;
    ConnectionKeeper& operator=(const ConnectionKeeper&) = delete;

    // Every request from now on fails, whoever would have read it.
    void end();

    // For a host that ended without its keeper (killed with it): fails the
    // requests on the FUSE devices the threads left of process `pid` hold,
    // until they end too, at most `bound`. Needs the right to look into
    // that process (our user's, not set apart). True once it has ended.
    static bool freeStuckThreads(qint64 pid, std::chrono::milliseconds bound);

private:
    int m_serving = -1; // the host's end of the pipe the keeper waits on
};

} // namespace nuvaro::platform::fp::host
