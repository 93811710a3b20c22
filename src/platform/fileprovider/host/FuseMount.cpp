#define FUSE_USE_VERSION 35

#include "platform/fileprovider/host/FuseMount.h"

#include "platform/fileprovider/host/DriveFileSystem.h"
#include "platform/fileprovider/host/DriveHost.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QPointer>
#include <QProcess>

#include <fuse3/fuse_lowlevel.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace nuvaro::platform::fp::host {

Q_LOGGING_CATEGORY(lcDriveMount, "nuvaro.drive.mount")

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

// The file system type our mounts carry ("fuse." and the subtype).
constexpr char kFileSystemType[] = "fuse.nuvaro";

struct MountEntry {
    QByteArray connection; // the minor device: the kernel's FUSE connection number
    QByteArray type;
};

// The file systems mounted at `path`, bottom first, read from
// /proc/self/mountinfo. Never touches the mounts themselves: that would wait
// for a thread asking, or fail on a dead one.
std::vector<MountEntry> mountsAt(const QString& path)
{
    std::vector<MountEntry> found;
    QFile mounts(QStringLiteral("/proc/self/mountinfo"));
    if (!mounts.open(QIODevice::ReadOnly))
        return found;
    const QByteArray wanted = QFile::encodeName(path);
    for (const QByteArray& line : mounts.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype separator = fields.indexOf("-");
        if (fields.size() < 5 || separator < 0 || separator + 1 >= fields.size())
            continue;
        // Spaces and the like are escaped as \ooo in mount points.
        QByteArray point;
        const QByteArray& raw = fields[4];
        for (int i = 0; i < raw.size(); ++i) {
            if (raw[i] == '\\' && i + 3 < raw.size()) {
                point += char(raw.mid(i + 1, 3).toInt(nullptr, 8));
                i += 3;
            } else {
                point += raw[i];
            }
        }
        if (point != wanted)
            continue;
        const QList<QByteArray> device = fields[2].split(':');
        found.push_back({device.size() == 2 ? device[1] : QByteArray(), fields[separator + 1]});
    }
    return found;
}

// The kernel's number for the FUSE connection mounted at `path` (the last
// one mounted there); none when nothing is.
std::optional<QByteArray> connectionOf(const QString& path)
{
    const std::vector<MountEntry> mounts = mountsAt(path);
    if (mounts.empty() || mounts.back().connection.isEmpty())
        return std::nullopt;
    return mounts.back().connection;
}

// Drive mounts left at `path` by a host that died (killed, crashed) are
// detached before mounting again, stacked ones too. Only one host runs per
// user (it holds its bus name before mounting), so any of ours there is
// dead, even while the kernel still answers a stat of it from its cache.
void detachLeftovers(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::vector<MountEntry> mounts = mountsAt(path);
        if (mounts.empty() || mounts.back().type != kFileSystemType)
            return;
        qCWarning(lcDriveMount) << "detaching a drive left mounted by a host that ended:" << path;
        if (::umount2(native.constData(), MNT_DETACH) != 0
            && QProcess::execute(QStringLiteral("fusermount3"), {QStringLiteral("-u"), QStringLiteral("-z"), path}) != 0)
            return;
    }
}

} // namespace

struct FuseMount::State : KernelCache {
    QPointer<DriveFileSystem> fs;
    DriveFileSystem* rawFs = nullptr; // for reads and writes, which never outlive the mount
    QString path;
    fuse_session* session = nullptr;
    std::thread loop;
    std::atomic<quint64> nextRequest{1};
    std::atomic<bool> mounted{false};

    ~State() override
    {
        stopNotifier();
        if (session)
            fuse_session_destroy(session);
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

    // Invalidations go through a thread of their own. The kernel answers one
    // only after taking the locks of the inode or folder, which a request
    // waiting for the file system's thread may hold: sent from that thread,
    // or from a thread serving a request, it would wait for itself.
    struct Notice {
        quint64 inode = 0;
        quint64 parent = 0; // with `name`: an entry, else the inode
        QByteArray name;
    };
    std::mutex noticeLock;
    std::condition_variable noticeReady;
    std::deque<Notice> notices;
    bool stopNotices = false;
    std::thread notifier;

    // Changes to what the kernel may cache (names, attributes) so far: every
    // invalidation, and every local change once made.
    std::atomic<quint64> changes{0};
    void noteChange() { ++changes; }

    void invalidateInode(quint64 inode) override { enqueue({inode, 0, {}}); }
    void invalidateEntry(quint64 parentInode, const QByteArray& name) override { enqueue({0, parentInode, name}); }

    void enqueue(Notice notice)
    {
        noteChange();
        if (!mounted)
            return;
        std::lock_guard lock(noticeLock);
        notices.push_back(std::move(notice));
        noticeReady.notify_one();
    }

    void serveNotices()
    {
        std::unique_lock lock(noticeLock);
        for (;;) {
            noticeReady.wait(lock, [this] { return stopNotices || !notices.empty(); });
            if (stopNotices)
                return;
            const Notice notice = std::move(notices.front());
            notices.pop_front();
            lock.unlock();
            // ENOENT: the kernel holds nothing of it, which is fine.
            if (mounted) {
                if (notice.name.isEmpty())
                    fuse_lowlevel_notify_inval_inode(session, notice.inode, 0, 0);
                else
                    fuse_lowlevel_notify_inval_entry(session, notice.parent, notice.name.constData(),
                                                     size_t(notice.name.size()));
            }
            lock.lock();
        }
    }

    void stopNotifier()
    {
        {
            std::lock_guard lock(noticeLock);
            stopNotices = true;
            notices.clear();
            noticeReady.notify_one();
        }
        if (notifier.joinable())
            notifier.join();
    }
};

std::shared_ptr<FuseMount::State> FuseMount::State::keepAlive() { return weak.lock(); }

namespace {

FuseMount::State* stateOf(fuse_req_t req) { return static_cast<FuseMount::State*>(fuse_req_userdata(req)); }

void replyEntry(fuse_req_t req, const FsResult<struct stat>& result)
{
    if (!result.ok()) {
        fuse_reply_err(req, result.error());
        return;
    }
    fuse_entry_param entry{};
    entry.ino = result.value().st_ino;
    entry.attr = result.value();
    entry.attr_timeout = kCacheSeconds;
    entry.entry_timeout = kCacheSeconds;
    fuse_reply_entry(req, &entry);
}

// The answer to a call that changes names or attributes, once made.
void replyChanged(fuse_req_t req, int errorNumber)
{
    stateOf(req)->noteChange();
    fuse_reply_err(req, errorNumber);
}

void opInit(void*, fuse_conn_info* conn)
{
    // Writes come in large pieces; the page cache is kept between opens and
    // dropped by explicit invalidation.
    if (conn->capable & FUSE_CAP_SPLICE_READ)
        conn->want |= FUSE_CAP_SPLICE_READ;
    conn->want &= ~unsigned(FUSE_CAP_WRITEBACK_CACHE);
    // Listings carry each entry's attributes: `ls -l` or a file manager
    // then needs no lookup per entry. The kernel picks plain listings where
    // nobody looks at the entries (READDIRPLUS_AUTO).
    if (conn->capable & FUSE_CAP_READDIRPLUS)
        conn->want |= FUSE_CAP_READDIRPLUS;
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

void opForget(fuse_req_t req, fuse_ino_t, uint64_t) { fuse_reply_none(req); }

void opForgetMulti(fuse_req_t req, size_t, fuse_forget_data*) { fuse_reply_none(req); }

void opGetattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*)
{
    stateOf(req)->rawFs->getattr(ino, [req](FsResult<struct stat> result) {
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
    stateOf(req)->post(req, [req, ino, size](DriveFileSystem& fs) {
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
// would answer, unless the kernel was told to forget something since the
// listing was taken (then it looks the entries up itself).
void serveListing(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info* fi, bool plus)
{
    const auto* handle = reinterpret_cast<const DirectoryHandle*>(fi->fh);
    const bool current = handle->changes == stateOf(req)->changes;
    std::vector<char> buffer(size);
    size_t used = 0;
    const auto add = [&](const char* name, const struct stat* attributes, quint64 inode, bool folder, off_t next) {
        size_t need = 0;
        char* at = buffer.data() + used;
        if (plus) {
            fuse_entry_param entry{};
            if (attributes && current) {
                entry.ino = inode;
                entry.attr = *attributes;
                entry.attr_timeout = kCacheSeconds;
                entry.entry_timeout = kCacheSeconds;
            } else {
                // No node: the kernel shows the name and caches nothing.
                entry.attr.st_ino = inode;
                entry.attr.st_mode = folder ? S_IFDIR : S_IFREG;
            }
            need = fuse_add_direntry_plus(req, at, size - used, name, &entry, next);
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
    fuse_reply_buf(req, buffer.data(), used);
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

void replyOpen(fuse_req_t req, fuse_file_info info, const FsResult<quint64>& result)
{
    if (!result.ok()) {
        fuse_reply_err(req, result.error());
        return;
    }
    info.fh = result.value();
    if (info.flags & O_TRUNC)
        stateOf(req)->noteChange();
    // Pages stay cached between opens: remote changes, materialisation and
    // eviction drop them explicitly.
    info.keep_cache = 1;
    if (fuse_reply_open(req, &info) != 0) {
        // The caller went away meanwhile: nobody will release the handle.
        if (FuseMount::State* state = stateOf(req); state && state->fs)
            state->fs->release(result.value());
    }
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
    state->post(req, [req, ino, info, request](DriveFileSystem& fs) {
        fs.open(ino, info.flags, request, [req, info](FsResult<quint64> result) { replyOpen(req, info, result); });
    });
}

void opCreate(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t, fuse_file_info* fi)
{
    const fuse_file_info info = *fi;
    stateOf(req)->post(req, [req, parent, name = QByteArray(name), info](DriveFileSystem& fs) {
        fs.create(parent, name, info.flags, [req, info](FsResult<std::pair<struct stat, quint64>> result) {
            stateOf(req)->noteChange();
            if (!result.ok()) {
                fuse_reply_err(req, result.error());
                return;
            }
            fuse_entry_param entry{};
            entry.ino = result.value().first.st_ino;
            entry.attr = result.value().first;
            entry.attr_timeout = kCacheSeconds;
            entry.entry_timeout = kCacheSeconds;
            fuse_file_info opened = info;
            opened.fh = result.value().second;
            opened.keep_cache = 1;
            if (fuse_reply_create(req, &entry, &opened) != 0) {
                if (FuseMount::State* state = stateOf(req); state && state->fs)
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
    stateOf(req)->post(req, [req, ino, name = QByteArray(name), size](DriveFileSystem& fs) {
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
    stateOf(req)->post(req, [req, ino, size](DriveFileSystem& fs) {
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

std::unique_ptr<FuseMount> FuseMount::mount(DriveFileSystem& fileSystem, const QString& mountPath, QString* error)
{
    const auto fail = [error](const QString& why) -> std::unique_ptr<FuseMount> {
        if (error)
            *error = why;
        return nullptr;
    };
    detachLeftovers(mountPath);
    if (!QDir().mkpath(mountPath))
        return fail(QStringLiteral("cannot make the mount folder"));
    auto state = std::make_shared<State>();
    state->weak = state;
    state->fs = &fileSystem;
    state->rawFs = &fileSystem;
    state->path = mountPath;

    const QByteArray fsName = "fsname=nuvaro-drive";
    std::vector<QByteArray> arguments{"nuvaro-drive", "-o", fsName, "-o", "subtype=nuvaro", "-o", "default_permissions"};
    std::vector<char*> argv;
    for (QByteArray& argument : arguments)
        argv.push_back(argument.data());
    fuse_args args = FUSE_ARGS_INIT(int(argv.size()), argv.data());
    state->session = fuse_session_new(&args, &kOperations, sizeof kOperations, state.get());
    fuse_opt_free_args(&args);
    if (!state->session)
        return fail(QStringLiteral("cannot start a FUSE session"));
    if (fuse_session_mount(state->session, QFile::encodeName(mountPath).constData()) != 0)
        return fail(QStringLiteral("the kernel refused to mount the drive (is /dev/fuse there?)"));
    state->mounted = true;
    state->notifier = std::thread([raw = state.get()] { raw->serveNotices(); });
    fileSystem.setKernelCache(state.get());
    fileSystem.setMountPath(mountPath);
    state->loop = std::thread([session = state->session] {
        fuse_loop_config config{};
        config.clone_fd = 0;
        config.max_idle_threads = 8;
        fuse_session_loop_mt(session, &config);
    });
    qCInfo(lcDriveMount) << "mounted" << mountPath;
    return std::unique_ptr<FuseMount>(new FuseMount(std::move(state)));
}

FuseMount::FuseMount(std::shared_ptr<State> state) : m_state(std::move(state)) {}

FuseMount::~FuseMount()
{
    if (DriveFileSystem* fs = m_state->fs.data()) {
        fs->setKernelCache(nullptr);
        fs->setMountPath(QString());
    }
    m_state->mounted = false;
    fuse_session_exit(m_state->session);
    const std::optional<QByteArray> connection = connectionOf(m_state->path);
    // Aborting the connection first fails the requests in flight, which
    // frees a notice waiting for their locks, and ends the loop without
    // waiting for the mount's users (their calls fail). The notices stop
    // before the unmount closes the device they are written to. The mount
    // is detached: it goes when its last user does.
    if (connection) {
        QFile abort(QStringLiteral("/sys/fs/fuse/connections/%1/abort").arg(QString::fromLatin1(*connection)));
        if (abort.open(QIODevice::WriteOnly))
            abort.write("1");
    }
    m_state->stopNotifier();
    fuse_session_unmount(m_state->session);
    if (m_state->loop.joinable())
        m_state->loop.join();
    // Answers still queued for the file system's thread keep the session
    // alive (State) until they ran.
}

const QString& FuseMount::path() const { return m_state->path; }

} // namespace nuvaro::platform::fp::host
