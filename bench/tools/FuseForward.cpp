// The mount benchmark's ceiling: a FUSE file system that does nothing but
// show one file and forward its reads to a backing file with pread, with
// the connection options the drive's mount uses. Its first read is as fast
// as the kernel lets a user's FUSE file system read, here and now.
//
// Usage: nuvaro-fuse-forward <backing file> <mount folder>; the file shows
// as <mount folder>/file until SIGTERM or SIGINT.

#include "FuseServe.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr fuse_ino_t kFileInode = 2;
constexpr double kTimeout = 3600;
int g_backing = -1;
struct stat g_file {};

struct stat attributesOf(fuse_ino_t inode)
{
    struct stat st {};
    if (inode == kFileInode) {
        st = g_file;
    } else {
        st.st_mode = S_IFDIR | 0755;
        st.st_nlink = 2;
    }
    st.st_ino = inode;
    return st;
}

void opInit(void*, fuse_conn_info* conn)
{
    conn->want &= ~unsigned(FUSE_CAP_SPLICE_READ | FUSE_CAP_WRITEBACK_CACHE);
}

void opLookup(fuse_req_t req, fuse_ino_t parent, const char* name)
{
    if (parent != FUSE_ROOT_ID || std::strcmp(name, "file") != 0) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    fuse_entry_param entry{};
    entry.ino = kFileInode;
    entry.attr = attributesOf(kFileInode);
    entry.attr_timeout = kTimeout;
    entry.entry_timeout = kTimeout;
    fuse_reply_entry(req, &entry);
}

void opGetattr(fuse_req_t req, fuse_ino_t inode, fuse_file_info*)
{
    const struct stat st = attributesOf(inode);
    fuse_reply_attr(req, &st, kTimeout);
}

void opOpen(fuse_req_t req, fuse_ino_t inode, fuse_file_info* fi)
{
    if (inode != kFileInode) {
        fuse_reply_err(req, EISDIR);
        return;
    }
    fi->keep_cache = 1;
    fuse_reply_open(req, fi);
}

void opRead(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, fuse_file_info*)
{
    std::vector<char> buffer(size);
    const ssize_t got = ::pread(g_backing, buffer.data(), size, offset);
    if (got < 0)
        fuse_reply_err(req, errno);
    else
        fuse_reply_buf(req, buffer.data(), size_t(got));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <backing file> <mount folder>\n", argv[0]);
        return 2;
    }
    g_backing = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    if (g_backing < 0 || ::fstat(g_backing, &g_file) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    fuse_lowlevel_ops operations{};
    operations.init = opInit;
    operations.lookup = opLookup;
    operations.getattr = opGetattr;
    operations.open = opOpen;
    operations.read = opRead;
    char name[] = "nuvaro-fuse-forward";
    return nuvaro::bench::serveFuse({name}, operations, argv[2]);
}
