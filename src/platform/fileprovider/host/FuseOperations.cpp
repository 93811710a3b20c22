#include "platform/fileprovider/host/FuseMountState.h"

#include "platform/fileprovider/host/DriveHost.h"

#include <QFile>

#include <sys/epoll.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

// The answers to the kernel's requests: each is handed to the drive's file
// system on its own thread (reads and writes excepted) and answered from
// there.

namespace nuvaro::platform::fp::host {

namespace {

// How long the kernel may keep names and attributes without asking: short,
// since remote changes also invalidate them explicitly.
constexpr double kCacheSeconds = 1.0;

// A folder's entries as listed at opendir, served by offset.
struct DirectoryHandle {
    std::vector<DirectoryEntry> entries;
    // The mount's change count before they were taken: once something
    // changed since, their names and attributes may be stale and are not
    // handed on to the kernel's caches.
    quint64 changes = 0;
};

// The backing file an open answer being sent on this thread hands the
// kernel; 0: none.
thread_local int32_t t_openBacking = 0;

FuseMount::State* stateOf(fuse_req_t req) { return static_cast<FuseMount::State*>(fuse_req_userdata(req)); }

fuse_entry_param entryFor(const struct stat& attributes)
{
    fuse_entry_param entry{};
    entry.ino = attributes.st_ino;
    entry.attr = attributes;
    entry.attr_timeout = kCacheSeconds;
    entry.entry_timeout = kCacheSeconds;
    return entry;
}

void replyEntry(fuse_req_t req, const FsResult<struct stat>& result)
{
    if (!result.ok()) {
        fuse_reply_err(req, result.error());
        return;
    }
    const fuse_entry_param entry = entryFor(result.value());
    FuseMount::State* state = stateOf(req);
    state->noteLookup(entry.ino);
    if (fuse_reply_entry(req, &entry) != 0)
        state->forget(entry.ino, 1);
}

// The answer to a call that changes names or attributes, once made.
void replyChanged(fuse_req_t req, int errorNumber)
{
    stateOf(req)->noteChange();
    fuse_reply_err(req, errorNumber);
}

void opInit(void*, fuse_conn_info* conn)
{
    // Requests are read whole into memory (one call each); writes go
    // through to the blob at once (passthrough needs that too); the page
    // cache is kept between opens and dropped by explicit invalidation
    // alone, whenever the bytes change. The kernel would also drop it when
    // it sees a new modification time, which the service's own date brings
    // once a file written here is sent, bytes unchanged.
    conn->want &= ~unsigned(FUSE_CAP_SPLICE_READ | FUSE_CAP_WRITEBACK_CACHE | FUSE_CAP_AUTO_INVAL_DATA);
    // Listings carry each entry's attributes: `ls -l` or a file manager
    // then needs no lookup per entry. The kernel picks plain listings where
    // nobody looks at the entries (READDIRPLUS_AUTO).
    if (conn->capable & FUSE_CAP_READDIRPLUS)
        conn->want |= FUSE_CAP_READDIRPLUS;
}

// A reading thread's wait for a request or the stop signal. Each thread
// waits in an epoll set of its own that watches the device with an
// exclusive wake-up, so that a request wakes one waiting thread, not every
// idle one: woken all at once, they would contend for the device's one
// lock for each request, and on a busy machine spin there longer than the
// requests take. The stop signal wakes them all. A thread serves one
// session all its life (the session's loop makes and ends its threads), so
// the set made for its device and signal stays valid until it ends.
class ReaderWait {
public:
    ~ReaderWait()
    {
        if (m_epoll >= 0)
            ::close(m_epoll);
    }
    // Waits until `device` may have a request or `stop` was signalled:
    // 1 for a request, 0 for the stop, -1 on failure (errno set).
    int wait(int device, int stop)
    {
        if (!watching(device, stop)) {
            pollfd watched[2] = {{device, POLLIN, 0}, {stop, POLLIN, 0}};
            if (::poll(watched, 2, -1) < 0)
                return errno == EINTR ? 1 : -1;
            return watched[1].revents != 0 ? 0 : 1;
        }
        epoll_event events[2];
        const int ready = ::epoll_wait(m_epoll, events, 2, -1);
        if (ready < 0)
            return errno == EINTR ? 1 : -1;
        for (int i = 0; i < ready; ++i) {
            if (events[i].data.fd == stop)
                return 0;
        }
        return 1;
    }

private:
    bool watching(int device, int stop)
    {
        if (m_epoll >= 0 && m_device == device && m_stop == stop)
            return true;
        if (m_epoll >= 0)
            ::close(m_epoll);
        m_device = device;
        m_stop = stop;
        m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
        if (m_epoll < 0)
            return false;
        epoll_event onDevice{};
        onDevice.events = EPOLLIN | EPOLLEXCLUSIVE;
        onDevice.data.fd = device;
        epoll_event onStop{};
        onStop.events = EPOLLIN;
        onStop.data.fd = stop;
        if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, device, &onDevice) != 0
            || (stop >= 0 && ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, stop, &onStop) != 0)) {
            ::close(m_epoll);
            m_epoll = -1;
            return false;
        }
        return true;
    }

    int m_epoll = -1;
    int m_device = -1;
    int m_stop = -1;
};

thread_local ReaderWait t_readerWait;

// Reads the kernel's requests (the device does not block), noting whether
// its INIT offers passthrough. Once told to stop it fails, which ends the
// reading thread of a session that was told to exit: a read left waiting
// would keep the device open for good when the connection can't be aborted
// (as a user without fusectl), and with it every request read through it
// that the file system's thread will no longer answer, and their callers.
ssize_t readRequest(int fd, void* buffer, size_t size, void* userdata)
{
    auto* state = static_cast<FuseMount::State*>(userdata);
    ssize_t got = -1;
    // A request already waiting is read at once; the wait beside the stop
    // signal is only for a device with nothing to read, so that a stream of
    // reads costs one system call a request.
    for (;;) {
        if (state && state->stopping.load(std::memory_order_acquire)) {
            errno = EINTR;
            return -1;
        }
        got = ::read(fd, buffer, size);
        if (got >= 0 || errno != EAGAIN)
            break;
        const int woken = t_readerWait.wait(fd, state ? state->stopReading : -1);
        if (woken < 0)
            return -1;
        if (woken == 0) {
            errno = EINTR;
            return -1;
        }
    }
    if (state && !state->initSeen.load(std::memory_order_relaxed) && got >= ssize_t(sizeof(wire::InHeader))) {
        wire::InHeader header;
        std::memcpy(&header, buffer, sizeof header);
        if (header.opcode == wire::initOpcode) {
            wire::InitIn init {};
            if (got >= ssize_t(sizeof header + sizeof init))
                std::memcpy(&init, static_cast<const char*>(buffer) + sizeof header, sizeof init);
            state->initUnique = header.unique;
            state->passthroughOffered = state->passthroughAllowed && (init.flags & wire::initExtended)
                && (init.flags2 & wire::passthroughFlag2);
            state->initSeen = true;
        }
    }
    return got;
}

// Writes answers to the kernel: the INIT answer asks for passthrough when
// offered, and an open answer sent with t_openBacking hands over its blob.
ssize_t writeReply(int fd, struct iovec* iov, int count, void* userdata)
{
    auto* state = static_cast<FuseMount::State*>(userdata);
    if (state && count == 2 && iov[0].iov_len == sizeof(wire::OutHeader)) {
        wire::OutHeader header;
        std::memcpy(&header, iov[0].iov_base, sizeof header);
        if (header.error == 0 && t_openBacking > 0 && iov[1].iov_len == sizeof(wire::OpenOut)) {
            wire::OpenOut open;
            std::memcpy(&open, iov[1].iov_base, sizeof open);
            open.openFlags = (open.openFlags & ~wire::openKeepCache) | wire::openPassthrough;
            open.backingId = t_openBacking;
            iovec patched[2] = {iov[0], {&open, sizeof open}};
            return ::writev(fd, patched, 2);
        }
        if (header.error == 0 && state->passthroughOffered && header.unique == state->initUnique
            && iov[1].iov_len == sizeof(wire::InitOut)) {
            wire::InitOut init;
            std::memcpy(&init, iov[1].iov_base, sizeof init);
            init.flags |= wire::initExtended;
            init.flags2 |= wire::passthroughFlag2;
            init.maxStackDepth = wire::maxStackDepth;
            state->passthrough = true;
            iovec patched[2] = {iov[0], {&init, sizeof init}};
            return ::writev(fd, patched, 2);
        }
    }
    return ::writev(fd, iov, count);
}

void opLookup(fuse_req_t req, fuse_ino_t parent, const char* name)
{
    // A listed folder is answered here: `ls -l` of a large folder looks up
    // every name.
    if (const auto listed = stateOf(req)->rawFs->lookupListed(parent, QByteArray(name))) {
        replyEntry(req, *listed);
        return;
    }
    stateOf(req)->post(req, [req, parent, name = QByteArray(name)](DriveFileSystem& fs) {
        fs.lookup(parent, name, [req](FsResult<struct stat> result) { replyEntry(req, result); });
    });
}

void opForget(fuse_req_t req, fuse_ino_t ino, uint64_t count)
{
    stateOf(req)->forget(ino, count);
    fuse_reply_none(req);
}

void opForgetMulti(fuse_req_t req, size_t count, fuse_forget_data* forgets)
{
    for (size_t i = 0; i < count; ++i)
        stateOf(req)->forget(forgets[i].ino, forgets[i].nlookup);
    fuse_reply_none(req);
}

void opGetattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*)
{
    stateOf(req)->rawFs->getattr(stateOf(req)->resolve(ino), [req](FsResult<struct stat> result) {
        if (result.ok())
            fuse_reply_attr(req, &result.value(), kCacheSeconds);
        else
            fuse_reply_err(req, result.error());
    });
}

void opSetattr(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int toSet, fuse_file_info*)
{
    std::optional<qint64> size;
    if (toSet & FUSE_SET_ATTR_SIZE)
        size = attr->st_size;
    stateOf(req)->post(req, [req, ino = stateOf(req)->resolve(ino), size](DriveFileSystem& fs) {
        fs.setattr(ino, size, [req](FsResult<struct stat> result) {
            stateOf(req)->noteChange();
            if (result.ok())
                fuse_reply_attr(req, &result.value(), kCacheSeconds);
            else
                fuse_reply_err(req, result.error());
        });
    });
}

void opOpendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi)
{
    fuse_file_info info = *fi;
    stateOf(req)->post(req, [req, ino, info](DriveFileSystem& fs) {
        const quint64 changes = stateOf(req)->changes;
        fs.readdir(ino, [req, info, changes](FsResult<std::vector<DirectoryEntry>> result) mutable {
            if (!result.ok()) {
                fuse_reply_err(req, result.error());
                return;
            }
            auto* handle = new DirectoryHandle{std::move(result.value()), changes};
            info.fh = reinterpret_cast<uint64_t>(handle);
            info.cache_readdir = 0;
            if (fuse_reply_open(req, &info) != 0)
                delete handle;
        });
    });
}

// Serves a listing taken at opendir by offset: 1 after ".", 2 after "..",
// 3 + i after entry i. `plus`: each entry with its attributes, as a lookup
// would answer, unless something changed since the listing was taken, or a
// file is being written past us (then the kernel looks the entries up).
void serveListing(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info* fi, bool plus)
{
    const auto* handle = reinterpret_cast<const DirectoryHandle*>(fi->fh);
    const bool current = handle->changes == stateOf(req)->changes && stateOf(req)->passthroughWriters == 0;
    std::vector<char> buffer(size);
    size_t used = 0;
    std::vector<quint64> told; // the inodes the entries tell the kernel of
    const auto add = [&](const char* name, const struct stat* attributes, quint64 inode, bool folder, off_t next) {
        size_t need = 0;
        char* at = buffer.data() + used;
        if (plus) {
            fuse_entry_param entry{};
            if (attributes && current) {
                entry = entryFor(*attributes);
            } else {
                // No node: the kernel shows the name and caches nothing.
                entry.attr.st_ino = inode;
                entry.attr.st_mode = folder ? S_IFDIR : S_IFREG;
            }
            need = fuse_add_direntry_plus(req, at, size - used, name, &entry, next);
            if (need <= size - used && entry.ino != 0)
                told.push_back(entry.ino);
        } else {
            struct stat st {};
            st.st_ino = inode;
            st.st_mode = folder ? S_IFDIR : S_IFREG;
            need = fuse_add_direntry(req, at, size - used, name, &st, next);
        }
        if (need > size - used)
            return false;
        used += need;
        return true;
    };
    off_t position = offset;
    if (position == 0 && add(".", nullptr, ino, true, 1))
        position = 1;
    if (position == 1 && add("..", nullptr, ino, true, 2))
        position = 2;
    for (size_t i = position >= 2 ? size_t(position - 2) : 0; position >= 2 && i < handle->entries.size(); ++i) {
        const DirectoryEntry& entry = handle->entries[i];
        if (!add(entry.name.constData(), &entry.attributes, entry.inode, entry.folder, off_t(i + 3)))
            break;
    }
    FuseMount::State* state = stateOf(req);
    for (const quint64 inode : told)
        state->noteLookup(inode);
    if (fuse_reply_buf(req, buffer.data(), used) != 0) {
        for (const quint64 inode : told)
            state->forget(inode, 1);
    }
}

void opReaddir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info* fi)
{
    serveListing(req, ino, size, offset, fi, false);
}

void opReaddirplus(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info* fi)
{
    serveListing(req, ino, size, offset, fi, true);
}

void opReleasedir(fuse_req_t req, fuse_ino_t, fuse_file_info* fi)
{
    delete reinterpret_cast<DirectoryHandle*>(fi->fh);
    fuse_reply_err(req, 0);
}

void onInterrupt(fuse_req_t req, void* data)
{
    const auto request = quint64(reinterpret_cast<uintptr_t>(data));
    FuseMount::State* state = stateOf(req);
    if (DriveFileSystem* fs = state->fs.data())
        QMetaObject::invokeMethod(fs, [fs, request] { fs->interrupt(request); }, Qt::QueuedConnection);
}

bool opensForWriting(int flags) { return (flags & O_ACCMODE) != O_RDONLY; }

// Sets how the opened handle `info.fh` of `inode` is read, and answers
// with `send` (libfuse's reply), or with an error when it can't be opened
// now. False when the handle did not reach the opener.
template <typename Send>
bool answerOpen(fuse_req_t req, FuseMount::State* state, quint64 inode, fuse_file_info& info, Send send)
{
    const bool writing = opensForWriting(info.flags);
    const FuseMount::State::OpenChoice choice =
        state->chooseOpen(inode, info.fh, writing, state->rawFs->descriptor(info.fh));
    if (choice.error) {
        fuse_reply_err(req, choice.error);
        return false;
    }
    if (writing && choice.mode == FuseMount::State::OpenMode::Passthrough)
        state->rawFs->markWritten(info.fh);
    // Pages stay cached between opens: remote changes, materialisation and
    // eviction drop them explicitly.
    info.keep_cache = choice.keepCache ? 1 : 0;
    t_openBacking = choice.backingId;
    const bool sent = send() == 0;
    t_openBacking = 0;
    if (!sent)
        state->forgetOpen(info.fh);
    return sent;
}

void replyOpen(fuse_req_t req, fuse_ino_t ino, fuse_file_info info, const FsResult<quint64>& result)
{
    if (!result.ok()) {
        fuse_reply_err(req, result.error());
        return;
    }
    info.fh = result.value();
    if (info.flags & O_TRUNC)
        stateOf(req)->noteChange();
    FuseMount::State* state = stateOf(req);
    state->afterNotices([req, ino, info, self = state->keepAlive()]() mutable {
        if (answerOpen(req, self.get(), ino, info, [&] { return fuse_reply_open(req, &info); }))
            return;
        // The caller went away meanwhile: nobody will release the handle.
        if (DriveFileSystem* fs = self->fs.data())
            QMetaObject::invokeMethod(fs, [fs, handle = info.fh] { fs->release(handle); }, Qt::QueuedConnection);
    });
}

void opOpen(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi)
{
    FuseMount::State* state = stateOf(req);
    const quint64 request = state->nextRequest++;
    const fuse_file_info info = *fi;
    // Registered before the open can be answered (which frees `req`). An
    // interrupt that came already runs now and reaches the file system
    // before the open: the open then goes on, as if it came too late.
    fuse_req_interrupt_func(req, onInterrupt, reinterpret_cast<void*>(uintptr_t(request)));
    state->post(req, [req, ino, item = state->resolve(ino), info, request](DriveFileSystem& fs) {
        fs.open(item, info.flags, request, [req, ino, info](FsResult<quint64> result) { replyOpen(req, ino, info, result); });
    });
}

void opCreate(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t, fuse_file_info* fi)
{
    const fuse_file_info info = *fi;
    // Found here: the file system's thread has enough to do.
    const QString type = DriveFileSystem::contentTypeFor(QByteArray(name));
    stateOf(req)->post(req, [req, parent, name = QByteArray(name), type, info](DriveFileSystem& fs) {
        fs.create(parent, name, info.flags, type, [req, info](FsResult<std::pair<struct stat, quint64>> result) {
            stateOf(req)->noteChange();
            if (!result.ok()) {
                fuse_reply_err(req, result.error());
                return;
            }
            const fuse_entry_param entry = entryFor(result.value().first);
            fuse_file_info opened = info;
            opened.fh = result.value().second;
            FuseMount::State* state = stateOf(req);
            state->noteLookup(entry.ino);
            if (!answerOpen(req, state, entry.ino, opened, [&] { return fuse_reply_create(req, &entry, &opened); })) {
                state->forget(entry.ino, 1);
                if (state->fs)
                    state->fs->release(opened.fh);
            }
        });
    });
}

void opRead(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, fuse_file_info* fi)
{
    const FsResult<QByteArray> bytes = stateOf(req)->rawFs->read(fi->fh, offset, qint64(size));
    if (!bytes.ok())
        fuse_reply_err(req, bytes.error());
    else
        fuse_reply_buf(req, bytes.value().constData(), size_t(bytes.value().size()));
}

void opWrite(fuse_req_t req, fuse_ino_t, const char* data, size_t size, off_t offset, fuse_file_info* fi)
{
    const FsResult<qint64> written = stateOf(req)->rawFs->write(fi->fh, offset, data, qint64(size));
    stateOf(req)->noteChange();
    if (!written.ok())
        fuse_reply_err(req, written.error());
    else
        fuse_reply_write(req, size_t(written.value()));
}

void opFlush(fuse_req_t req, fuse_ino_t, fuse_file_info*) { fuse_reply_err(req, 0); }

void opFsync(fuse_req_t req, fuse_ino_t, int dataOnly, fuse_file_info* fi)
{
    fuse_reply_err(req, stateOf(req)->rawFs->sync(fi->fh, dataOnly != 0));
}

void opRelease(fuse_req_t req, fuse_ino_t, fuse_file_info* fi)
{
    const quint64 handle = fi->fh;
    stateOf(req)->post(req, [req, handle](DriveFileSystem& fs) {
        stateOf(req)->forgetOpen(handle);
        fs.release(handle);
        fuse_reply_err(req, 0);
    });
}

void opMkdir(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t)
{
    stateOf(req)->post(req, [req, parent, name = QByteArray(name)](DriveFileSystem& fs) {
        fs.mkdir(parent, name, [req](FsResult<struct stat> result) {
            stateOf(req)->noteChange();
            replyEntry(req, result);
        });
    });
}

void opUnlink(fuse_req_t req, fuse_ino_t parent, const char* name)
{
    stateOf(req)->post(req, [req, parent, name = QByteArray(name)](DriveFileSystem& fs) {
        fs.unlink(parent, name, [req](int errorNumber) { replyChanged(req, errorNumber); });
    });
}

void opRmdir(fuse_req_t req, fuse_ino_t parent, const char* name)
{
    stateOf(req)->post(req, [req, parent, name = QByteArray(name)](DriveFileSystem& fs) {
        fs.rmdir(parent, name, [req](int errorNumber) { replyChanged(req, errorNumber); });
    });
}

void opRename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t newParent, const char* newName,
              unsigned int flags)
{
    stateOf(req)->post(req, [=, name = QByteArray(name), newName = QByteArray(newName)](DriveFileSystem& fs) {
        fs.rename(parent, name, newParent, newName, flags, [req](int errorNumber) { replyChanged(req, errorNumber); });
    });
}

// Hard links, symbolic links and special files have no place on the service.
void opLink(fuse_req_t req, fuse_ino_t, fuse_ino_t, const char*) { fuse_reply_err(req, EPERM); }
void opSymlink(fuse_req_t req, const char*, fuse_ino_t, const char*) { fuse_reply_err(req, EPERM); }
void opMknod(fuse_req_t req, fuse_ino_t, const char*, mode_t, dev_t) { fuse_reply_err(req, EPERM); }

void replyXattr(fuse_req_t req, size_t size, const QByteArray& value)
{
    if (size == 0)
        fuse_reply_xattr(req, size_t(value.size()));
    else if (size_t(value.size()) > size)
        fuse_reply_err(req, ERANGE);
    else
        fuse_reply_buf(req, value.constData(), size_t(value.size()));
}

void opGetxattr(fuse_req_t req, fuse_ino_t ino, const char* name, size_t size)
{
    // The one attribute there is; `ls -l` asks for security labels and
    // ACLs, once per mount when told they are not supported.
    if (std::strcmp(name, kStateAttribute) != 0) {
        fuse_reply_err(req, missingAttributeError(name));
        return;
    }
    stateOf(req)->post(req, [req, ino = stateOf(req)->resolve(ino), name = QByteArray(name), size](DriveFileSystem& fs) {
        fs.getxattr(ino, name, [req, size](FsResult<QByteArray> result) {
            if (result.ok())
                replyXattr(req, size, result.value());
            else
                fuse_reply_err(req, result.error());
        });
    });
}

void opListxattr(fuse_req_t req, fuse_ino_t ino, size_t size)
{
    stateOf(req)->post(req, [req, ino = stateOf(req)->resolve(ino), size](DriveFileSystem& fs) {
        fs.listxattr(ino, [req, size](FsResult<std::vector<QByteArray>> result) {
            if (!result.ok()) {
                fuse_reply_err(req, result.error());
                return;
            }
            QByteArray names;
            for (const QByteArray& name : result.value())
                names += name + '\0';
            replyXattr(req, size, names);
        });
    });
}

void opSetxattr(fuse_req_t req, fuse_ino_t, const char*, const char*, size_t, int) { fuse_reply_err(req, ENOTSUP); }
void opRemovexattr(fuse_req_t req, fuse_ino_t, const char*) { fuse_reply_err(req, ENOTSUP); }

void opStatfs(fuse_req_t req, fuse_ino_t)
{
    // The room the replica has is the room the mount has.
    struct statvfs info {};
    if (DriveFileSystem* fs = stateOf(req)->rawFs;
        ::statvfs(QFile::encodeName(fs->host().files().dataPath()).constData(), &info) != 0) {
        fuse_reply_err(req, errno);
        return;
    }
    info.f_namemax = 255;
    fuse_reply_statfs(req, &info);
}

const fuse_lowlevel_ops kOperations = [] {
    fuse_lowlevel_ops ops{};
    ops.init = opInit;
    ops.lookup = opLookup;
    ops.forget = opForget;
    ops.forget_multi = opForgetMulti;
    ops.getattr = opGetattr;
    ops.setattr = opSetattr;
    ops.mknod = opMknod;
    ops.mkdir = opMkdir;
    ops.unlink = opUnlink;
    ops.rmdir = opRmdir;
    ops.symlink = opSymlink;
    ops.rename = opRename;
    ops.link = opLink;
    ops.open = opOpen;
    ops.read = opRead;
    ops.write = opWrite;
    ops.flush = opFlush;
    ops.release = opRelease;
    ops.fsync = opFsync;
    ops.opendir = opOpendir;
    ops.readdir = opReaddir;
    ops.readdirplus = opReaddirplus;
    ops.releasedir = opReleasedir;
    ops.statfs = opStatfs;
    ops.setxattr = opSetxattr;
    ops.getxattr = opGetxattr;
    ops.listxattr = opListxattr;
    ops.removexattr = opRemovexattr;
    ops.create = opCreate;
    return ops;
}();

} // namespace

const fuse_lowlevel_ops& fuseOperations() { return kOperations; }

const fuse_custom_io& passthroughIo()
{
    static const fuse_custom_io io = {.writev = writeReply, .read = readRequest, .splice_receive = nullptr,
                                      .splice_send = nullptr};
    return io;
}

} // namespace nuvaro::platform::fp::host
