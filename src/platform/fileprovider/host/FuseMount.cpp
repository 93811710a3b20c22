#define FUSE_USE_VERSION 35

#include "platform/fileprovider/host/FuseMount.h"

#include "platform/fileprovider/host/DriveFileSystem.h"
#include "platform/fileprovider/host/DriveHost.h"
#include "platform/fileprovider/host/FoundFiles.h"
#include "platform/fileprovider/host/KernelNotices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QPointer>
#include <QProcess>

#include <fuse3/fuse_lowlevel.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>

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

// The backing file an open answer being sent on this thread hands the
// kernel; 0: none.
thread_local int32_t t_openBacking = 0;

// The file system type our mounts carry ("fuse." and the subtype).
constexpr char kFileSystemType[] = "fuse.nuvaro";

struct MountEntry {
    QByteArray connection; // the minor device: the kernel's FUSE connection number
    QByteArray type;
    QByteArray point{};
};

// The file systems mounted where `wanted` says, bottom first, read from
// /proc/self/mountinfo. Never touches the mounts themselves: that would wait
// for a thread asking, or fail on a dead one.
std::vector<MountEntry> mountsWhere(const std::function<bool(const QByteArray& point)>& wanted)
{
    std::vector<MountEntry> found;
    QFile mounts(QStringLiteral("/proc/self/mountinfo"));
    if (!mounts.open(QIODevice::ReadOnly))
        return found;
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
        if (!wanted(point))
            continue;
        const QList<QByteArray> device = fields[2].split(':');
        found.push_back({device.size() == 2 ? device[1] : QByteArray(), fields[separator + 1], point});
    }
    return found;
}

std::vector<MountEntry> mountsAt(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    return mountsWhere([&](const QByteArray& point) { return point == native; });
}

// Ends the FUSE connection `connection`: every request waiting on it fails
// at once, and so does every later access, whatever its server does.
void abortConnection(const QByteArray& connection)
{
    if (connection.isEmpty())
        return;
    QFile abort(QStringLiteral("/sys/fs/fuse/connections/%1/abort").arg(QString::fromLatin1(connection)));
    if (abort.open(QIODevice::WriteOnly))
        abort.write("1");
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
        // Its users (a copy into it) would otherwise wait for that host
        // for good.
        abortConnection(mounts.back().connection);
        if (::umount2(native.constData(), MNT_DETACH) != 0
            && QProcess::execute(QStringLiteral("fusermount3"), {QStringLiteral("-u"), QStringLiteral("-z"), path}) != 0)
            return;
    }
}

// A mark the mount leaves in the bare folder it mounts on: the folder is
// the drive's own, whatever a host that ended left in it.
constexpr char kFolderMark[] = ".nuvaro-drive";

// The entries of the bare folder `path` besides the mark.
QStringList bareEntries(const QString& path)
{
    QStringList entries = QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    entries.removeAll(QLatin1String(kFolderMark));
    return entries;
}

} // namespace

void FuseMount::abortMountsIn(const QString& parent)
{
    const QByteArray native = QFile::encodeName(QDir::cleanPath(parent)) + '/';
    const std::vector<MountEntry> mounts = mountsWhere([&](const QByteArray& point) {
        return point.startsWith(native) && !point.mid(native.size()).contains('/');
    });
    for (const MountEntry& mount : mounts) {
        if (mount.type == kFileSystemType) {
            qCWarning(lcDriveMount) << "ending the connection of a drive mount:" << QFile::decodeName(mount.point);
            abortConnection(mount.connection);
        }
    }
}

bool FuseMount::mountable(const QString& path)
{
    const QFileInfo info(path);
    if (info.fileName().startsWith(QLatin1Char('.')))
        return false;
    if (!info.exists())
        return true;
    if (!info.isDir() || info.isSymLink())
        return false;
    return bareEntries(path).isEmpty() || QFileInfo::exists(path + QLatin1Char('/') + QLatin1String(kFolderMark));
}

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
        if (notices)
            notices->stop();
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

    void invalidateInode(quint64 inode) override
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
            notices->invalidateInode(each);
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

std::shared_ptr<FuseMount::State> FuseMount::State::keepAlive() { return weak.lock(); }

namespace {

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
    // cache is kept between opens and dropped by explicit invalidation.
    conn->want &= ~unsigned(FUSE_CAP_SPLICE_READ | FUSE_CAP_WRITEBACK_CACHE);
    // Listings carry each entry's attributes: `ls -l` or a file manager
    // then needs no lookup per entry. The kernel picks plain listings where
    // nobody looks at the entries (READDIRPLUS_AUTO).
    if (conn->capable & FUSE_CAP_READDIRPLUS)
        conn->want |= FUSE_CAP_READDIRPLUS;
}

// Reads the kernel's requests, noting whether its INIT offers passthrough.
ssize_t readRequest(int fd, void* buffer, size_t size, void* userdata)
{
    const ssize_t got = ::read(fd, buffer, size);
    auto* state = static_cast<FuseMount::State*>(userdata);
    if (state && !state->initSeen.load(std::memory_order_relaxed) && got >= ssize_t(sizeof(wire::InHeader))) {
        wire::InHeader header;
        std::memcpy(&header, buffer, sizeof header);
        if (header.opcode == wire::initOpcode) {
            wire::InitIn init {};
            if (got >= ssize_t(sizeof header + sizeof init))
                std::memcpy(&init, static_cast<const char*>(buffer) + sizeof header, sizeof init);
            state->initUnique = header.unique;
            state->passthroughOffered = (init.flags & wire::initExtended) && (init.flags2 & wire::passthroughFlag2);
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
    stateOf(req)->post(req, [req, parent, name = QByteArray(name), info](DriveFileSystem& fs) {
        fs.create(parent, name, info.flags, [req, info](FsResult<std::pair<struct stat, quint64>> result) {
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

std::unique_ptr<FuseMount> FuseMount::mount(DriveFileSystem& fileSystem, const QString& mountPath, QString* error)
{
    return mount(fileSystem, mountPath, Options(), error);
}

std::unique_ptr<FuseMount> FuseMount::mount(DriveFileSystem& fileSystem, const QString& mountPath, Options options,
                                            QString* error)
{
    const auto fail = [error](const QString& why) -> std::unique_ptr<FuseMount> {
        if (error)
            *error = why;
        return nullptr;
    };
    detachLeftovers(mountPath);
    if (!mountable(mountPath))
        return fail(QStringLiteral("the folder holds files of its own or is hidden: the drive would hide them"));
    const QByteArray nativePath = QFile::encodeName(mountPath);
    if (!QDir().mkpath(mountPath) || ::chmod(nativePath.constData(), 0755) != 0)
        return fail(QStringLiteral("cannot make the mount folder"));
    if (QFile mark(mountPath + QLatin1Char('/') + QLatin1String(kFolderMark));
        !mark.exists() && !mark.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("cannot mark the mount folder"));
    // Files saved in the bare folder while no mount covered it go into the
    // drive, never under the mount.
    const std::optional<QString> found = fileSystem.host().files().foundFolder(fileSystem.domain());
    if (!found || !FoundFiles::moveOut(mountPath, *found, {QLatin1String(kFolderMark)}))
        return fail(QStringLiteral("files in the mount folder cannot be moved into the drive"));
    // Nothing can be saved there unseen while no mount covers it: the mode
    // stays under the mount and shows again whenever it goes, a kill
    // included.
    ::chmod(nativePath.constData(), 0555);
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
    // The same device, read and written through our hooks (see wire).
    static const fuse_custom_io io = {.writev = writeReply, .read = readRequest, .splice_receive = nullptr,
                                      .splice_send = nullptr};
    if (options.passthrough && fuse_session_custom_io(state->session, &io, fuse_session_fd(state->session)) != 0)
        qCWarning(lcDriveMount) << "cannot watch the kernel's requests: every read is served here";
    state->notices = std::make_unique<KernelNotices>(fuse_session_fd(state->session));
    state->mounted = true;
    fileSystem.setKernelCache(state.get());
    fileSystem.setMountPath(mountPath);
    state->loop = std::thread([session = state->session] {
        fuse_loop_config config{};
        config.clone_fd = 0;
        config.max_idle_threads = 8;
        fuse_session_loop_mt(session, &config);
    });
    qCInfo(lcDriveMount) << "mounted" << mountPath;
    FoundFiles::takeIn(fileSystem, *found);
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
    if (connection)
        abortConnection(*connection);
    m_state->notices->stop();
    fuse_session_unmount(m_state->session);
    if (m_state->loop.joinable())
        m_state->loop.join();
    // Answers still queued for the file system's thread keep the session
    // alive (State) until they ran.
}

const QString& FuseMount::path() const { return m_state->path; }

} // namespace nuvaro::platform::fp::host
