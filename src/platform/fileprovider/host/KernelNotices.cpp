#include "platform/fileprovider/host/KernelNotices.h"

#include <QLoggingCategory>

#include <linux/fuse.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

namespace nuvaro::platform::fp::host {

Q_DECLARE_LOGGING_CATEGORY(lcDriveMount)

namespace {

// Leaves the calling thread a set of open files of its own holding a clone
// of `device` and nothing else, and returns the clone. Where the kernel
// does not clone, the thread keeps `device` itself: notices still go, but a
// stuck one keeps the device open again. -1 when the thread cannot have
// files of its own (it then shares the process's).
int ownDevice(int device)
{
    if (::unshare(CLONE_FILES) != 0) {
        qCWarning(lcDriveMount) << "kernel notices share the host's open files:" << std::strerror(errno);
        return -1;
    }
    int kept = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    uint32_t from = uint32_t(device);
    if (kept < 0 || ::ioctl(kept, FUSE_DEV_IOC_CLONE, &from) != 0) {
        qCWarning(lcDriveMount) << "cannot clone the FUSE device for kernel notices:" << std::strerror(errno);
        if (kept >= 0)
            ::close(kept);
        kept = device;
    }
    // Copies of the host's files, the bus connection and the device the
    // requests come through among them, would outlive a kill here. Nothing
    // is logged past this point: this thread has no stderr.
    if (kept > 0)
        ::close_range(0, unsigned(kept) - 1, 0);
    ::close_range(unsigned(kept) + 1, UINT_MAX, 0);
    return kept;
}

// Set once the kernel refused an entry notice that only expires the name
// (it knows no such notice): every later one drops the name.
std::atomic<bool> g_dropNames{false};

// Writes one notice; the kernel's answer (ENOENT: it holds nothing of it)
// needs nothing done. An inode's notice with a negative offset leaves its
// pages.
void send(int device, quint64 inode, bool keepPages, quint64 parent, const QByteArray& name)
{
    fuse_out_header header{};
    fuse_notify_inval_inode_out inodeNotice{inode, keepPages ? -1 : 0, 0};
    const uint32_t entryFlags = g_dropNames.load(std::memory_order_relaxed) ? 0 : FUSE_EXPIRE_ONLY;
    fuse_notify_inval_entry_out entryNotice{parent, uint32_t(name.size()), entryFlags};
    iovec parts[3] = {{&header, sizeof header}, {}, {}};
    int count = 2;
    if (name.isEmpty()) {
        header.error = FUSE_NOTIFY_INVAL_INODE;
        parts[1] = {&inodeNotice, sizeof inodeNotice};
    } else {
        header.error = FUSE_NOTIFY_INVAL_ENTRY;
        parts[1] = {&entryNotice, sizeof entryNotice};
        // The kernel wants the name with its terminating NUL.
        parts[2] = {const_cast<char*>(name.constData()), size_t(name.size()) + 1};
        count = 3;
    }
    for (int i = 0; i < count; ++i)
        header.len += uint32_t(parts[i].iov_len);
    const auto write = [&] {
        ssize_t written = 0;
        while ((written = ::writev(device, parts, count)) < 0 && errno == EINTR) {
        }
        return written >= 0 || errno != EINVAL;
    };
    if (!write() && !name.isEmpty() && entryNotice.flags != 0) {
        entryNotice.flags = 0;
        if (write())
            g_dropNames = true;
    }
}

} // namespace

KernelNotices::KernelNotices(int device)
{
    m_sender = std::thread([this, device] { sendNotices(device); });
    m_answerer = std::thread([this] {
        ::pthread_setname_np(::pthread_self(), "drive-answers");
        serve(true, -1);
    });
}

KernelNotices::~KernelNotices() { stop(); }

void KernelNotices::invalidateInode(quint64 inode, bool keepPages) { push({inode, 0, {}, {}, keepPages}); }

void KernelNotices::invalidateEntry(quint64 parentInode, const QByteArray& name)
{
    push({0, parentInode, name, {}, false});
}

void KernelNotices::afterNotices(std::function<void()> answer)
{
    std::unique_lock lock(m_lock);
    if (m_undelivered == 0 || m_stopping) {
        lock.unlock();
        answer();
        return;
    }
    ++m_undelivered;
    m_items.push_back({0, 0, {}, std::move(answer), false});
    m_ready.notify_all();
}

void KernelNotices::push(Item item)
{
    std::lock_guard lock(m_lock);
    if (m_stopping)
        return;
    ++m_undelivered;
    m_items.push_back(std::move(item));
    m_ready.notify_all();
}

void KernelNotices::sendNotices(int device)
{
    // Named, for whoever looks at a host that does not end.
    ::pthread_setname_np(::pthread_self(), "drive-notices");
    const int own = ownDevice(device);
    serve(false, own < 0 ? device : own);
    if (own >= 0 && own != device)
        ::close(own);
}

void KernelNotices::serve(bool answers, int device)
{
    std::unique_lock lock(m_lock);
    for (;;) {
        m_ready.wait(lock, [&] {
            return m_stopping || (!m_busy && !m_items.empty() && bool(m_items.front().answer) == answers);
        });
        if (m_stopping)
            return;
        const Item item = std::move(m_items.front());
        m_items.pop_front();
        m_busy = true;
        lock.unlock();
        if (answers)
            item.answer();
        else
            send(device, item.inode, item.keepPages, item.parent, item.name);
        lock.lock();
        m_busy = false;
        --m_undelivered;
        m_ready.notify_all();
    }
}

void KernelNotices::stop()
{
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
        m_items.clear();
        m_ready.notify_all();
    }
    if (m_sender.joinable())
        m_sender.join();
    if (m_answerer.joinable())
        m_answerer.join();
}

} // namespace nuvaro::platform::fp::host
