#include "platform/fileprovider/host/ConnectionKeeper.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>

#include <linux/fuse.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <ctime>
#include <memory>
#include <vector>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nuvaro::platform::fp::host {

Q_DECLARE_LOGGING_CATEGORY(lcDriveMount)

namespace {

// What the keeper reads a request into: the kernel reads nothing into a
// buffer too small for the largest write it may send, which libfuse makes
// 256 pages.
const size_t kRequestBuffer = 258 * size_t(::sysconf(_SC_PAGESIZE));

// The keeper's descriptors, placed where it finds them.
constexpr int kDevice = 0;
constexpr int kHost = 1;    // a pidfd of the host: readable once its last thread ended
constexpr int kServing = 2; // the pipe: ends when the host's open files close

bool readable(int fd, int timeout)
{
    pollfd watched{fd, POLLIN, 0};
    int got = 0;
    while ((got = ::poll(&watched, 1, timeout)) < 0 && errno == EINTR) {
    }
    return got > 0;
}

qint64 nowMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

constexpr int kMaxDevices = 16;

// Answers ENOTCONN to every request read from `devices` until the process
// of the pidfd `host` ended, every connection ended, or `timeoutMs` passed
// (-1: no bound). Allocates nothing and takes no lock: it runs in a process
// forked from the host too.
void failRequests(const int* devices, int count, int host, char* buffer, int timeoutMs)
{
    count = count < kMaxDevices ? count : kMaxDevices;
    bool open[kMaxDevices] = {};
    int left = count;
    for (int i = 0; i < count; ++i)
        open[i] = true;
    // A request seen may go before it is read (its caller killed): reads
    // must not wait for the next.
    for (int i = 0; i < count; ++i)
        ::fcntl(devices[i], F_SETFL, ::fcntl(devices[i], F_GETFL) | O_NONBLOCK);
    const qint64 deadline = timeoutMs < 0 ? -1 : nowMs() + timeoutMs;
    while (left > 0) {
        pollfd watched[kMaxDevices + 1];
        for (int i = 0; i < count; ++i)
            watched[i] = {open[i] ? devices[i] : -1, POLLIN, 0};
        watched[count] = {host, POLLIN, 0};
        const int wait = deadline < 0 ? -1 : int(std::max<qint64>(0, deadline - nowMs()));
        const int ready = ::poll(watched, nfds_t(count + 1), wait);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0 || watched[count].revents != 0)
            return;
        for (int i = 0; i < count; ++i) {
            if (!open[i] || watched[i].revents == 0)
                continue;
            const ssize_t got = (watched[i].revents & POLLIN) != 0 ? ::read(devices[i], buffer, kRequestBuffer) : -1;
            // ENOENT: the request went (interrupted) before it was read.
            const bool again = got < 0 && (watched[i].revents & POLLIN) != 0
                && (errno == EINTR || errno == EAGAIN || errno == ENOENT);
            if (again)
                continue;
            if (got < 0) { // the connection ended
                open[i] = false;
                --left;
                continue;
            }
            fuse_in_header request{};
            if (size_t(got) < sizeof request)
                continue;
            std::memcpy(&request, buffer, sizeof request);
            // These expect no answer.
            if (request.opcode == FUSE_FORGET || request.opcode == FUSE_BATCH_FORGET
                || request.opcode == FUSE_INTERRUPT)
                continue;
            fuse_out_header answer{sizeof(fuse_out_header), -ENOTCONN, request.unique};
            while (::write(devices[i], &answer, sizeof answer) < 0 && errno == EINTR) {
            }
        }
    }
}

// The keeper's life, in a process forked from the host.
[[noreturn]] void keep(char* buffer)
{
    readable(kServing, -1);
    const int device = kDevice;
    failRequests(&device, 1, kHost, buffer, -1);
    ::_exit(0);
}

} // namespace

ConnectionKeeper::ConnectionKeeper(int device)
{
    const auto refuse = [](const char* why) {
        qCWarning(lcDriveMount) << "no keeper for the mount's connection (a killed host may leave it hanging):" << why
                                << std::strerror(errno);
    };
    const int clone = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    uint32_t from = uint32_t(device);
    if (clone < 0 || ::ioctl(clone, FUSE_DEV_IOC_CLONE, &from) != 0) {
        refuse("cannot clone the FUSE device:");
        if (clone >= 0)
            ::close(clone);
        return;
    }
    const int self = int(::syscall(SYS_pidfd_open, ::getpid(), 0));
    int serving[2] = {-1, -1};
    if (self < 0 || ::pipe2(serving, O_CLOEXEC) != 0) {
        refuse("cannot watch the host:");
        ::close(clone);
        if (self >= 0)
            ::close(self);
        return;
    }
    const std::unique_ptr<char[]> buffer(new char[kRequestBuffer]);
    // Forked twice: the keeper is nobody's child to wait for, and in a
    // session of its own, out of reach of what ends the host's process group.
    const pid_t child = ::fork();
    if (child == 0) {
        if (::fork() != 0)
            ::_exit(0);
        ::setsid();
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        for (const int ignored : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGUSR1, SIGUSR2})
            ::sigaction(ignored, &ignore, nullptr);
        // The keeper holds nothing of the host's but these (moved clear of
        // where they go first: one may be there already).
        const int device = ::fcntl(clone, F_DUPFD, kServing + 1);
        const int host = ::fcntl(self, F_DUPFD, kServing + 1);
        const int watched = ::fcntl(serving[0], F_DUPFD, kServing + 1);
        if (device < 0 || host < 0 || watched < 0 || ::dup2(device, kDevice) != kDevice || ::dup2(host, kHost) != kHost
            || ::dup2(watched, kServing) != kServing)
            ::_exit(1);
        ::close_range(kServing + 1, UINT_MAX, 0);
        keep(buffer.get());
    }
    ::close(clone);
    ::close(self);
    ::close(serving[0]);
    if (child < 0) {
        refuse("cannot start it:");
        ::close(serving[1]);
        return;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    m_serving = serving[1];
}

ConnectionKeeper::~ConnectionKeeper() { end(); }

void ConnectionKeeper::end()
{
    if (m_serving >= 0)
        ::close(m_serving);
    m_serving = -1;
}

#ifndef PIDFD_THREAD
#define PIDFD_THREAD O_EXCL
#endif

bool ConnectionKeeper::freeStuckThreads(qint64 pid, std::chrono::milliseconds bound)
{
    const int host = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
    if (host < 0)
        return errno == ESRCH;
    // The FUSE devices each thread left holds, taken over through a pidfd
    // of the thread (the notices' thread has open files of its own).
    std::vector<int> devices;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString fds = tasks + QLatin1Char('/') + task + QStringLiteral("/fd");
        const int thread = int(::syscall(SYS_pidfd_open, pid_t(task.toLongLong()), PIDFD_THREAD));
        if (thread < 0)
            continue;
        for (const QString& fd : QDir(fds).entryList(QDir::Files | QDir::System)) {
            if (devices.size() < size_t(kMaxDevices)
                && QFile::symLinkTarget(fds + QLatin1Char('/') + fd) == QLatin1String("/dev/fuse")) {
                const int device = int(::syscall(SYS_pidfd_getfd, thread, fd.toInt(), 0));
                if (device >= 0)
                    devices.push_back(device);
            }
        }
        ::close(thread);
    }
    if (!devices.empty()) {
        qCWarning(lcDriveMount) << "failing the requests that hold up the ended drive host" << pid;
        const std::unique_ptr<char[]> buffer(new char[kRequestBuffer]);
        failRequests(devices.data(), int(devices.size()), host, buffer.get(), int(bound.count()));
    }
    for (const int device : devices)
        ::close(device);
    const bool ended = readable(host, 0);
    ::close(host);
    return ended;
}

} // namespace nuvaro::platform::fp::host
