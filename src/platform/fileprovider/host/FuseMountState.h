#pragma once

// Internal to FuseMount: the kernel channel of one mount. Its state (the
// session, the inodes the kernel knows, how open files are read and the
// passthrough registrations), and the operations and device hooks that
// FuseOperations.cpp answers the kernel with.

#ifndef FUSE_USE_VERSION
#define FUSE_USE_VERSION 35
#endif

#include "platform/fileprovider/host/ConnectionKeeper.h"
#include "platform/fileprovider/host/DriveFileSystem.h"
#include "platform/fileprovider/host/FuseMount.h"
#include "platform/fileprovider/host/KernelNotices.h"

#include <QLoggingCategory>
#include <QMetaObject>
#include <QPointer>

#include <fuse3/fuse_lowlevel.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace nuvaro::platform::fp::host {

Q_DECLARE_LOGGING_CATEGORY(lcDriveMount)

// The few messages of the kernel's FUSE protocol we look into, laid out as
// the kernel has them: libfuse 3.14 predates passthrough (the kernel reading
// an open file's bytes from a local file itself), so its INIT answer and
// open answers are completed on their way to the kernel.
namespace wire {
constexpr uint32_t initOpcode = 26;
constexpr uint32_t initExtended = 1u << 30;
constexpr uint32_t passthroughFlag2 = 1u << (37 - 32);
constexpr uint32_t maxStackDepth = 2; // the kernel's limit: the blob may sit on a stacked file system
constexpr uint32_t openKeepCache = 1u << 1;
constexpr uint32_t openPassthrough = 1u << 7;
struct InHeader {
    uint32_t length, opcode;
    uint64_t unique, nodeid;
    uint32_t uid, gid, pid;
    uint16_t extensionLength, padding;
};
struct InitIn {
    uint32_t major, minor, maxReadahead, flags, flags2;
    uint32_t unused[11];
};
struct OutHeader {
    uint32_t length;
    int32_t error;
    uint64_t unique;
};
struct InitOut {
    uint32_t major, minor, maxReadahead, flags;
    uint16_t maxBackground, congestionThreshold;
    uint32_t maxWrite, timeGranularity;
    uint16_t maxPages, mapAlignment;
    uint32_t flags2, maxStackDepth;
    uint16_t requestTimeout;
    uint16_t unused[11];
};
struct OpenOut {
    uint64_t handle;
    uint32_t openFlags;
    int32_t backingId;
};
struct BackingMap {
    int32_t fd;
    uint32_t flags;
    uint64_t padding;
};
static_assert(sizeof(InHeader) == 40 && sizeof(InitIn) == 64 && sizeof(OutHeader) == 16 && sizeof(InitOut) == 64
              && sizeof(OpenOut) == 16 && sizeof(BackingMap) == 16);
const unsigned long backingOpen = _IOW(229, 1, BackingMap);
const unsigned long backingClose = _IOW(229, 2, uint32_t);
} // namespace wire

struct FuseMount::State : KernelCache {
    QPointer<DriveFileSystem> fs;
    DriveFileSystem* rawFs = nullptr; // for reads and writes, which never outlive the mount
    QString path;
    fuse_session* session = nullptr;
    std::thread loop;
    std::atomic<quint64> nextRequest{1};
    std::atomic<bool> mounted{false};
    // Readable once the threads reading requests are to end (an eventfd):
    // each waits for it beside the device, so that none stays in a read
    // that nothing may ever answer (see readRequest).
    int stopReading = -1;
    // Set just before stopReading is signalled, so that a thread with
    // requests waiting learns of the stop without a system call.
    std::atomic<bool> stopping{false};
    // False: the INIT answer asks for no passthrough, whatever is offered.
    bool passthroughAllowed = true;

    ~State() override
    {
        if (notices)
            notices->stop();
        if (session)
            fuse_session_destroy(session);
        if (stopReading >= 0)
            ::close(stopReading);
    }

    // Runs `work` on the file system's thread, or answers ENODEV when the
    // file system is gone.
    template <typename Work>
    void post(fuse_req_t req, Work work)
    {
        DriveFileSystem* target = fs.data();
        if (!target) {
            fuse_reply_err(req, ENODEV);
            return;
        }
        QMetaObject::invokeMethod(target, [self = keepAlive(), work = std::move(work)]() mutable {
            if (self->fs)
                work(*self->fs);
        }, Qt::QueuedConnection);
    }

    std::shared_ptr<State> keepAlive();
    std::weak_ptr<State> weak;

    // -- How open files are read ----------------------------------------------
    //
    // Where the kernel allows it (root: passthrough needs CAP_SYS_ADMIN), a
    // file opened for reading is read by the kernel straight from its blob,
    // page cache and readahead included: no request reaches us. The kernel
    // takes no other kind of open of an inode while it passes one through,
    // and none of a blob other than the one it passes through, so:
    // - a reader is passed through when no handle of the inode uses the page
    //   cache, else it reads through the page cache;
    // - a writer goes through the page cache, unless the inode is passed
    //   through: then it is too, its writes reach the blob without us (so it
    //   counts as having written), and the inode's cached pages are dropped
    //   at its next page-cache open;
    // - all of an inode's passed-through handles read one blob. The file
    //   system keeps an open file's blob (remote changes wait for its last
    //   close, safe saves write into it); should it change anyway, opens
    //   are refused until those handles close, never served old bytes.
    enum class OpenMode { Cached, Passthrough };
    struct OpenChoice {
        OpenMode mode = OpenMode::Cached;
        bool keepCache = true;
        int32_t backingId = 0;
        int error = 0;
    };
    struct InodeOpens {
        int cached = 0;
        int passthrough = 0;
        bool stalePages = false;
        int32_t backingId = 0;
        dev_t device = 0;
        ino_t blob = 0;
    };
    struct HandleMode {
        quint64 inode = 0;
        OpenMode mode = OpenMode::Cached;
        bool writer = false;
    };
    std::atomic<bool> initSeen{false};
    std::atomic<bool> passthroughOffered{false};
    std::atomic<quint64> initUnique{0};
    std::atomic<bool> passthrough{false};
    // Handles writing past us: while one is open, attributes may change at
    // any time without our knowing.
    std::atomic<int> passthroughWriters{0};
    std::mutex opensLock;
    std::unordered_map<quint64, InodeOpens> opens;
    std::unordered_map<quint64, HandleMode> handleModes;

    // How `handle` (just opened on `inode`, reading the file `fd`) is read.
    OpenChoice chooseOpen(quint64 inode, quint64 handle, bool writing, int fd)
    {
        std::lock_guard lock(opensLock);
        InodeOpens& entry = opens[inode];
        OpenChoice choice;
        struct stat blob {};
        if (entry.passthrough > 0) {
            if (::fstat(fd, &blob) != 0 || blob.st_dev != entry.device || blob.st_ino != entry.blob)
                return {OpenMode::Cached, false, 0, EBUSY};
            choice = {OpenMode::Passthrough, false, entry.backingId, 0};
            if (writing)
                entry.stalePages = true;
        } else if (!writing && entry.cached == 0 && passthrough && fd >= 0 && ::fstat(fd, &blob) == 0) {
            wire::BackingMap map{fd, 0, 0};
            const int id = ::ioctl(fuse_session_fd(session), wire::backingOpen, &map);
            if (id > 0) {
                entry.backingId = id;
                entry.device = blob.st_dev;
                entry.blob = blob.st_ino;
                choice = {OpenMode::Passthrough, false, id, 0};
            } else if (errno == EPERM || errno == ENOTTY || errno == EINVAL) {
                qCInfo(lcDriveMount) << "the kernel cannot read the drive's files itself here:" << std::strerror(errno);
                passthrough = false;
            }
        }
        if (choice.mode == OpenMode::Passthrough) {
            ++entry.passthrough;
            if (writing)
                ++passthroughWriters;
        } else {
            choice.keepCache = !entry.stalePages;
            entry.stalePages = false;
            ++entry.cached;
        }
        handleModes[handle] = {inode, choice.mode, writing};
        return choice;
    }

    // `handle` was released (or never reached its opener).
    void forgetOpen(quint64 handle)
    {
        std::lock_guard lock(opensLock);
        const auto found = handleModes.find(handle);
        if (found == handleModes.end())
            return;
        const HandleMode mode = found->second;
        handleModes.erase(found);
        const auto entryAt = opens.find(mode.inode);
        if (entryAt == opens.end())
            return;
        InodeOpens& entry = entryAt->second;
        // Writes past us changed the file's size and times.
        if (mode.mode == OpenMode::Passthrough && mode.writer) {
            --passthroughWriters;
            noteChange();
        }
        if (mode.mode == OpenMode::Cached) {
            --entry.cached;
        } else if (--entry.passthrough == 0) {
            uint32_t id = uint32_t(entry.backingId);
            ::ioctl(fuse_session_fd(session), wire::backingClose, &id);
            entry.backingId = 0;
        }
        if (entry.cached == 0 && entry.passthrough == 0 && !entry.stalePages)
            opens.erase(entryAt);
    }

    // Invalidations, and the answers that must come after them (see
    // KernelNotices); none until mounted.
    std::unique_ptr<KernelNotices> notices;
    // Fails the requests nobody will read once the host stops serving.
    std::unique_ptr<ConnectionKeeper> keeper;

    // Changes to what the kernel may cache (names, attributes) so far: every
    // invalidation, and every local change once made.
    std::atomic<quint64> changes{0};
    void noteChange() { ++changes; }

    // -- The inodes the kernel knows -----------------------------------------
    //
    // The kernel counts the answers that told it of an inode (lookups,
    // creations, listings with attributes) and forgets the inode with that
    // count. An inode whose item a safe save replaced may still be the one
    // behind the saved name: it stands for the item that took the bytes
    // (an alias) until the kernel forgets it.
    std::mutex nodesLock;
    std::unordered_map<quint64, quint64> lookups;
    std::unordered_map<quint64, quint64> aliases;

    // An answer about to tell the kernel of `inode`; undone with forget()
    // when it does not reach the kernel.
    void noteLookup(quint64 inode)
    {
        std::lock_guard lock(nodesLock);
        ++lookups[inode];
    }
    void forget(quint64 inode, quint64 count)
    {
        std::lock_guard lock(nodesLock);
        const auto found = lookups.find(inode);
        if (found == lookups.end())
            return;
        if (found->second > count) {
            found->second -= count;
            return;
        }
        lookups.erase(found);
        aliases.erase(inode);
    }
    // The replica's inode for the kernel's `inode`.
    quint64 resolve(quint64 inode)
    {
        std::lock_guard lock(nodesLock);
        const auto found = aliases.find(inode);
        return found == aliases.end() ? inode : found->second;
    }
    void replaced(quint64 from, quint64 to) override
    {
        std::lock_guard lock(nodesLock);
        for (auto& [alias, item] : aliases) {
            if (item == from)
                item = to;
        }
        if (lookups.contains(from))
            aliases[from] = to;
    }

    void invalidateInode(quint64 inode) override { invalidateNode(inode, false); }
    void invalidateAttributes(quint64 inode) override { invalidateNode(inode, true); }
    // `inode`, and the inodes that stand for its item (aliases).
    void invalidateNode(quint64 inode, bool keepPages)
    {
        std::vector<quint64> inodes{inode};
        {
            std::lock_guard lock(nodesLock);
            for (const auto& [alias, item] : aliases) {
                if (item == inode)
                    inodes.push_back(alias);
            }
        }
        noteChange();
        if (!mounted)
            return;
        for (const quint64 each : inodes)
            notices->invalidateInode(each, keepPages);
    }
    void invalidateEntry(quint64 parentInode, const QByteArray& name) override
    {
        noteChange();
        if (mounted)
            notices->invalidateEntry(parentInode, name);
    }

    // Runs `answer` once the kernel has every notice queued so far: an open
    // answered before a change's notice came through would keep the pages
    // and size the kernel cached before the change.
    void afterNotices(std::function<void()> answer)
    {
        if (!mounted || !notices) {
            answer();
            return;
        }
        notices->afterNotices(std::move(answer));
    }
};

// The operations the kernel's requests are answered with (userdata: the
// mount's State).
const fuse_lowlevel_ops& fuseOperations();
// The device hooks that read the kernel's requests and write our answers
// when passthrough may be offered (see wire).
const fuse_custom_io& passthroughIo();

} // namespace nuvaro::platform::fp::host
