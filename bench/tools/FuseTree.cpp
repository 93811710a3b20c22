// The small-files benchmark's reference row: the plainest FUSE file system
// a copy can write into, showing a backing folder as it is (each request
// done with the matching system call on the backing path), with the
// session options, connection options and loop the drive's mount uses. A
// `cp -r` into it goes as fast as a copy into a FUSE file system can on
// this kernel, here and now.
//
// Usage: nuvaro-fuse-tree <backing folder> <mount folder>; the folder shows
// at <mount folder> until SIGTERM or SIGINT. What a copy needs is served;
// links, special files and extended attributes are not (ENOSYS).

#include "FuseServe.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

// As the drive's mount: names and attributes are kept a second.
constexpr double kCacheSeconds = 1.0;
// The inode a plain listing shows (the kernel looks names up to learn theirs).
constexpr ino_t kUnknownInode = 0xffffffff;

// The inodes the kernel knows, each the path it stands for (relative to
// the backing folder; the root is ".") and the lookups it holds. An inode
// whose name went keeps its number until forgotten, with no path: asked by
// path, it answers ENOENT.
struct Node {
    std::string path;
    uint64_t lookups = 0;
};

std::mutex g_lock; // guards the two maps; held across each call by path
std::unordered_map<fuse_ino_t, Node> g_nodes;
std::map<std::string, fuse_ino_t> g_inodes; // ordered: a folder's descendants are side by side
fuse_ino_t g_nextInode = FUSE_ROOT_ID + 1;
int g_backing = -1; // the backing folder, which every path is relative to

// The path of `inode`, or empty when it has none (any more).
std::string pathOf(fuse_ino_t inode)
{
    const auto found = g_nodes.find(inode);
    return found == g_nodes.end() ? std::string() : found->second.path;
}

std::string childPath(fuse_ino_t parent, const char* name)
{
    const std::string folder = pathOf(parent);
    if (folder.empty())
        return {};
    return folder == "." ? std::string(name) : folder + '/' + name;
}

// The inode of `path`, made for it when it has none, with one lookup more.
fuse_ino_t noteLookup(const std::string& path)
{
    auto [found, made] = g_inodes.try_emplace(path, 0);
    if (made) {
        found->second = g_nextInode++;
        g_nodes[found->second].path = path;
    }
    ++g_nodes[found->second].lookups;
    return found->second;
}

void forgetInode(fuse_ino_t inode, uint64_t count)
{
    const auto found = g_nodes.find(inode);
    if (inode == FUSE_ROOT_ID || found == g_nodes.end())
        return;
    found->second.lookups -= std::min(count, found->second.lookups);
    if (found->second.lookups > 0)
        return;
    if (!found->second.path.empty())
        g_inodes.erase(found->second.path);
    g_nodes.erase(found);
}

// `path` and every path under it no longer name their inodes.
void dropPath(const std::string& path)
{
    const auto found = g_inodes.find(path);
    if (found == g_inodes.end())
        return;
    g_nodes[found->second].path.clear();
    g_inodes.erase(found);
}

// Whatever was at `from` (and under it) is at `to` now.
void movePath(const std::string& from, const std::string& to)
{
    std::vector<std::pair<std::string, fuse_ino_t>> moved;
    if (const auto at = g_inodes.find(from); at != g_inodes.end()) {
        moved.emplace_back(to, at->second);
        g_inodes.erase(at);
    }
    // "a/…" sorts after "a b" and "a-b": the descendants start at the prefix.
    const std::string prefix = from + '/';
    auto at = g_inodes.lower_bound(prefix);
    while (at != g_inodes.end() && at->first.compare(0, prefix.size(), prefix) == 0) {
        moved.emplace_back(to + at->first.substr(from.size()), at->second);
        at = g_inodes.erase(at);
    }
    for (const auto& [path, inode] : moved) {
        g_nodes[inode].path = path;
        g_inodes[path] = inode;
    }
}

int statPath(const std::string& path, struct stat* st)
{
    return ::fstatat(g_backing, path.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

// Answers with the entry of `path` (just made or found), counting its lookup.
void replyEntry(fuse_req_t req, const std::string& path)
{
    fuse_entry_param entry{};
    if (const int error = statPath(path, &entry.attr)) {
        fuse_reply_err(req, error);
        return;
    }
    entry.ino = noteLookup(path);
    entry.attr.st_ino = entry.ino;
    entry.attr_timeout = kCacheSeconds;
    entry.entry_timeout = kCacheSeconds;
    if (fuse_reply_entry(req, &entry) != 0)
        forgetInode(entry.ino, 1);
}

void replyAttributes(fuse_req_t req, fuse_ino_t inode, int fd, const std::string& path)
{
    struct stat st {};
    const int error = fd >= 0 ? (::fstat(fd, &st) == 0 ? 0 : errno) : statPath(path, &st);
    if (error) {
        fuse_reply_err(req, error);
        return;
    }
    st.st_ino = inode;
    fuse_reply_attr(req, &st, kCacheSeconds);
}

void opInit(void*, fuse_conn_info* conn)
{
    // The drive's mount's options: requests read whole, no writeback cache,
    // pages kept until dropped explicitly, listings with attributes.
    conn->want &= ~unsigned(FUSE_CAP_SPLICE_READ | FUSE_CAP_WRITEBACK_CACHE | FUSE_CAP_AUTO_INVAL_DATA);
    if (conn->capable & FUSE_CAP_READDIRPLUS)
        conn->want |= FUSE_CAP_READDIRPLUS;
}

void opLookup(fuse_req_t req, fuse_ino_t parent, const char* name)
{
    std::lock_guard lock(g_lock);
    const std::string path = childPath(parent, name);
    if (path.empty())
        fuse_reply_err(req, ENOENT);
    else
        replyEntry(req, path);
}

void opForget(fuse_req_t req, fuse_ino_t inode, uint64_t count)
{
    {
        std::lock_guard lock(g_lock);
        forgetInode(inode, count);
    }
    fuse_reply_none(req);
}

void opForgetMulti(fuse_req_t req, size_t count, fuse_forget_data* forgets)
{
    {
        std::lock_guard lock(g_lock);
        for (size_t i = 0; i < count; ++i)
            forgetInode(forgets[i].ino, forgets[i].nlookup);
    }
    fuse_reply_none(req);
}

void opGetattr(fuse_req_t req, fuse_ino_t inode, fuse_file_info* fi)
{
    std::lock_guard lock(g_lock);
    const std::string path = pathOf(inode);
    if (!fi && path.empty())
        fuse_reply_err(req, ENOENT);
    else
        replyAttributes(req, inode, fi ? int(fi->fh) : -1, path);
}

void opSetattr(fuse_req_t req, fuse_ino_t inode, struct stat* attr, int toSet, fuse_file_info* fi)
{
    std::lock_guard lock(g_lock);
    const std::string path = pathOf(inode);
    const int fd = fi ? int(fi->fh) : -1;
    if (fd < 0 && path.empty()) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    const char* name = path.c_str();
    int failed = 0;
    if (toSet & FUSE_SET_ATTR_MODE)
        failed = fd >= 0 ? ::fchmod(fd, attr->st_mode) : ::fchmodat(g_backing, name, attr->st_mode, 0);
    if (!failed && (toSet & (FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID))) {
        const uid_t uid = (toSet & FUSE_SET_ATTR_UID) ? attr->st_uid : uid_t(-1);
        const gid_t gid = (toSet & FUSE_SET_ATTR_GID) ? attr->st_gid : gid_t(-1);
        failed = fd >= 0 ? ::fchown(fd, uid, gid) : ::fchownat(g_backing, name, uid, gid, AT_SYMLINK_NOFOLLOW);
    }
    if (!failed && (toSet & FUSE_SET_ATTR_SIZE)) {
        if (fd >= 0) {
            failed = ::ftruncate(fd, attr->st_size);
        } else {
            const int opened = ::openat(g_backing, name, O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
            failed = opened < 0 || ::ftruncate(opened, attr->st_size) != 0 ? -1 : 0;
            const int error = errno;
            if (opened >= 0)
                ::close(opened);
            errno = error;
        }
    }
    if (!failed && (toSet & (FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_MTIME))) {
        const auto timeOf = [toSet](int given, int now, const timespec& time) {
            return (toSet & now) ? timespec{0, UTIME_NOW} : (toSet & given) ? time : timespec{0, UTIME_OMIT};
        };
        const timespec times[2] = {timeOf(FUSE_SET_ATTR_ATIME, FUSE_SET_ATTR_ATIME_NOW, attr->st_atim),
                                   timeOf(FUSE_SET_ATTR_MTIME, FUSE_SET_ATTR_MTIME_NOW, attr->st_mtim)};
        failed = fd >= 0 ? ::futimens(fd, times) : ::utimensat(g_backing, name, times, AT_SYMLINK_NOFOLLOW);
    }
    if (failed)
        fuse_reply_err(req, errno);
    else
        replyAttributes(req, inode, fd, path);
}

void opMkdir(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode)
{
    std::lock_guard lock(g_lock);
    const std::string path = childPath(parent, name);
    if (path.empty())
        fuse_reply_err(req, ENOENT);
    else if (::mkdirat(g_backing, path.c_str(), mode) != 0)
        fuse_reply_err(req, errno);
    else
        replyEntry(req, path);
}

void opCreate(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, fuse_file_info* fi)
{
    std::lock_guard lock(g_lock);
    const std::string path = childPath(parent, name);
    if (path.empty()) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    const int fd = ::openat(g_backing, path.c_str(), fi->flags | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode);
    fuse_entry_param entry{};
    if (fd < 0 || ::fstat(fd, &entry.attr) != 0) {
        fuse_reply_err(req, errno);
        if (fd >= 0)
            ::close(fd);
        return;
    }
    fi->fh = uint64_t(fd);
    entry.ino = noteLookup(path);
    entry.attr.st_ino = entry.ino;
    entry.attr_timeout = kCacheSeconds;
    entry.entry_timeout = kCacheSeconds;
    if (fuse_reply_create(req, &entry, fi) != 0) {
        forgetInode(entry.ino, 1);
        ::close(fd);
    }
}

void opOpen(fuse_req_t req, fuse_ino_t inode, fuse_file_info* fi)
{
    std::lock_guard lock(g_lock);
    const std::string path = pathOf(inode);
    const int fd = path.empty() ? -1 : ::openat(g_backing, path.c_str(), (fi->flags & ~O_CREAT) | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        fuse_reply_err(req, path.empty() ? ENOENT : errno);
        return;
    }
    fi->fh = uint64_t(fd);
    if (fuse_reply_open(req, fi) != 0)
        ::close(fd);
}

void opRead(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, fuse_file_info* fi)
{
    std::vector<char> buffer(size);
    const ssize_t got = ::pread(int(fi->fh), buffer.data(), size, offset);
    if (got < 0)
        fuse_reply_err(req, errno);
    else
        fuse_reply_buf(req, buffer.data(), size_t(got));
}

void opWrite(fuse_req_t req, fuse_ino_t, const char* data, size_t size, off_t offset, fuse_file_info* fi)
{
    const ssize_t written = ::pwrite(int(fi->fh), data, size, offset);
    if (written < 0)
        fuse_reply_err(req, errno);
    else
        fuse_reply_write(req, size_t(written));
}

// As the drive's mount: a close has nothing to make sure of.
void opFlush(fuse_req_t req, fuse_ino_t, fuse_file_info*) { fuse_reply_err(req, 0); }

void opRelease(fuse_req_t req, fuse_ino_t, fuse_file_info* fi)
{
    fuse_reply_err(req, ::close(int(fi->fh)) == 0 ? 0 : errno);
}

void opFsync(fuse_req_t req, fuse_ino_t, int dataOnly, fuse_file_info* fi)
{
    const int fd = int(fi->fh);
    fuse_reply_err(req, (dataOnly ? ::fdatasync(fd) : ::fsync(fd)) == 0 ? 0 : errno);
}

// A folder's names as listed at opendir, served by offset (the index past
// the one last handed over).
struct Listing {
    std::vector<std::pair<std::string, mode_t>> names;
};

void opOpendir(fuse_req_t req, fuse_ino_t inode, fuse_file_info* fi)
{
    std::lock_guard lock(g_lock);
    const std::string path = pathOf(inode);
    const int fd = path.empty() ? -1 : ::openat(g_backing, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* folder = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!folder) {
        fuse_reply_err(req, path.empty() ? ENOENT : errno);
        if (fd >= 0)
            ::close(fd);
        return;
    }
    auto* listing = new Listing;
    errno = 0;
    while (const dirent* entry = ::readdir(folder))
        listing->names.emplace_back(entry->d_name, mode_t(DTTOIF(entry->d_type)));
    const int error = errno;
    ::closedir(folder);
    if (error) {
        delete listing;
        fuse_reply_err(req, error);
        return;
    }
    fi->fh = reinterpret_cast<uint64_t>(listing);
    if (fuse_reply_open(req, fi) != 0)
        delete listing;
}

// Entries from `offset` on, as many as fit in `size`; with `plus`, each
// with its attributes and a lookup ("." and ".." excepted, as the kernel
// counts them).
void replyListing(fuse_req_t req, fuse_ino_t inode, size_t size, off_t offset, fuse_file_info* fi, bool plus)
{
    std::lock_guard lock(g_lock);
    const auto* listing = reinterpret_cast<const Listing*>(fi->fh);
    const std::string folder = pathOf(inode);
    std::vector<char> buffer(size);
    std::vector<fuse_ino_t> told; // the lookups to take back when the kernel does not get them
    size_t used = 0;
    for (size_t i = size_t(offset); i < listing->names.size(); ++i) {
        const auto& [name, type] = listing->names[i];
        const bool dots = name == "." || name == "..";
        fuse_entry_param entry{};
        entry.attr.st_mode = type;
        entry.attr.st_ino = kUnknownInode;
        size_t needed = 0;
        char* at = buffer.data() + used;
        if (!plus) {
            needed = fuse_add_direntry(req, at, size - used, name.c_str(), &entry.attr, off_t(i + 1));
        } else if (dots || folder.empty()) {
            needed = fuse_add_direntry_plus(req, at, size - used, name.c_str(), &entry, off_t(i + 1));
        } else {
            const std::string path = folder == "." ? name : folder + '/' + name;
            if (statPath(path, &entry.attr) != 0)
                continue; // gone since opendir
            entry.ino = noteLookup(path);
            entry.attr.st_ino = entry.ino;
            entry.attr_timeout = kCacheSeconds;
            entry.entry_timeout = kCacheSeconds;
            needed = fuse_add_direntry_plus(req, at, size - used, name.c_str(), &entry, off_t(i + 1));
            if (needed > size - used)
                forgetInode(entry.ino, 1);
            else
                told.push_back(entry.ino);
        }
        if (needed > size - used)
            break;
        used += needed;
    }
    if (fuse_reply_buf(req, buffer.data(), used) != 0) {
        for (const fuse_ino_t inode : told)
            forgetInode(inode, 1);
    }
}

void opReaddir(fuse_req_t req, fuse_ino_t inode, size_t size, off_t offset, fuse_file_info* fi)
{
    replyListing(req, inode, size, offset, fi, false);
}

void opReaddirplus(fuse_req_t req, fuse_ino_t inode, size_t size, off_t offset, fuse_file_info* fi)
{
    replyListing(req, inode, size, offset, fi, true);
}

void opReleasedir(fuse_req_t req, fuse_ino_t, fuse_file_info* fi)
{
    delete reinterpret_cast<Listing*>(fi->fh);
    fuse_reply_err(req, 0);
}

void removeEntry(fuse_req_t req, fuse_ino_t parent, const char* name, int flags)
{
    std::lock_guard lock(g_lock);
    const std::string path = childPath(parent, name);
    if (path.empty()) {
        fuse_reply_err(req, ENOENT);
    } else if (::unlinkat(g_backing, path.c_str(), flags) != 0) {
        fuse_reply_err(req, errno);
    } else {
        dropPath(path);
        fuse_reply_err(req, 0);
    }
}

void opUnlink(fuse_req_t req, fuse_ino_t parent, const char* name) { removeEntry(req, parent, name, 0); }
void opRmdir(fuse_req_t req, fuse_ino_t parent, const char* name) { removeEntry(req, parent, name, AT_REMOVEDIR); }

void opRename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t newParent, const char* newName,
              unsigned int flags)
{
    std::lock_guard lock(g_lock);
    const std::string from = childPath(parent, name);
    const std::string to = childPath(newParent, newName);
    if (from.empty() || to.empty()) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    if (::renameat2(g_backing, from.c_str(), g_backing, to.c_str(), flags) != 0) {
        fuse_reply_err(req, errno);
        return;
    }
    if (flags & RENAME_EXCHANGE) {
        const std::string aside = from + std::string(1, '\0');
        movePath(from, aside);
        movePath(to, from);
        movePath(aside, to);
    } else if (from != to) {
        dropPath(to);
        movePath(from, to);
    }
    fuse_reply_err(req, 0);
}

void opStatfs(fuse_req_t req, fuse_ino_t)
{
    struct statvfs info {};
    if (::fstatvfs(g_backing, &info) != 0)
        fuse_reply_err(req, errno);
    else
        fuse_reply_statfs(req, &info);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <backing folder> <mount folder>\n", argv[0]);
        return 2;
    }
    g_backing = ::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (g_backing < 0) {
        std::perror(argv[1]);
        return 1;
    }
    g_nodes[FUSE_ROOT_ID] = {".", 1};
    g_inodes["."] = FUSE_ROOT_ID;
    fuse_lowlevel_ops operations{};
    operations.init = opInit;
    operations.lookup = opLookup;
    operations.forget = opForget;
    operations.forget_multi = opForgetMulti;
    operations.getattr = opGetattr;
    operations.setattr = opSetattr;
    operations.mkdir = opMkdir;
    operations.unlink = opUnlink;
    operations.rmdir = opRmdir;
    operations.rename = opRename;
    operations.create = opCreate;
    operations.open = opOpen;
    operations.read = opRead;
    operations.write = opWrite;
    operations.flush = opFlush;
    operations.release = opRelease;
    operations.fsync = opFsync;
    operations.opendir = opOpendir;
    operations.readdir = opReaddir;
    operations.readdirplus = opReaddirplus;
    operations.releasedir = opReleasedir;
    operations.statfs = opStatfs;
    // The drive's mount's session options.
    char name[] = "nuvaro-fuse-tree";
    char option[] = "-o";
    char fsName[] = "fsname=nuvaro-fuse-tree";
    char permissions[] = "default_permissions";
    return nuvaro::bench::serveFuse({name, option, fsName, option, permissions}, operations, argv[2]);
}
