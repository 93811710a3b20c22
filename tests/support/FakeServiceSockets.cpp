// The connections a fake server accepted, tracked from accept() on.
//
// cpp-httplib hands an accepted descriptor to the task queue inside a closure
// and closes it itself, with no hook in between. The fake's accept loop runs
// on a thread of its own, so accept() is wrapped for that thread only: it
// keeps a duplicate of each accepted descriptor, which the task queue pairs
// with the closure enqueued right after and closes when the closure is done.
// Ending a connection goes through the duplicate, which stays open as long as
// it is tracked: its number can never be reused meanwhile by a socket of the
// client under test, which runs in the same process.
#include "support/FakeServicePrivate.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nuvaro::test {
namespace {

// Set on a fake's accept loop thread: the duplicate of the descriptor the
// last accept() returned, until the task queue takes it.
thread_local bool tTracking = false;
thread_local int tAccepted = -1;

int peerPortOf(int socket)
{
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        return -1;
    if (peer.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(peer).sin_port);
    if (peer.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(peer).sin6_port);
    return -1;
}

// Runs each connection on a pool as httplib's own queue does, tracked while
// it runs.
class TrackingQueue : public httplib::TaskQueue {
public:
    TrackingQueue(AcceptedSockets& sockets, size_t threads) : sockets_(sockets), pool_(threads) {}

    void enqueue(std::function<void()> task) override
    {
        const int socket = std::exchange(tAccepted, -1);
        sockets_.add(socket);
        pool_.enqueue([this, task = std::move(task), socket] {
            task();
            sockets_.release(socket);
        });
    }

    void shutdown() override { pool_.shutdown(); }

private:
    AcceptedSockets& sockets_;
    httplib::ThreadPool pool_;
};

} // namespace

void AcceptedSockets::add(int socket)
{
    if (socket < 0)
        return;
    ++accepted_;
    std::lock_guard lock(mutex_);
    sockets_.insert(socket);
}

void AcceptedSockets::release(int socket)
{
    if (socket < 0)
        return;
    std::lock_guard lock(mutex_);
    sockets_.erase(socket);
    ::close(socket);
}

void AcceptedSockets::endAll()
{
    std::lock_guard lock(mutex_);
    for (const int socket : sockets_)
        ::shutdown(socket, SHUT_RDWR);
}

void AcceptedSockets::end(int peerPort)
{
    std::lock_guard lock(mutex_);
    for (const int socket : sockets_) {
        if (peerPortOf(socket) != peerPort)
            continue;
        // A cut connection is reset, as a dropped one is: a plain shutdown
        // left a client that was still sending its body facing a closed
        // window, with nothing but its own stall time-out to end the wait.
        const linger reset{1, 0};
        ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::shutdown(socket, SHUT_RDWR);
    }
}

int AcceptedSockets::descriptorOf(int peerPort)
{
    std::lock_guard lock(mutex_);
    for (const int socket : sockets_) {
        if (peerPortOf(socket) == peerPort)
            return socket;
    }
    return -1;
}

httplib::TaskQueue* AcceptedSockets::newTaskQueue(size_t threads) { return new TrackingQueue(*this, threads); }

void AcceptedSockets::listen(httplib::Server& server)
{
    tTracking = true;
    server.listen_after_bind();
    tTracking = false;
    if (tAccepted >= 0)
        ::close(std::exchange(tAccepted, -1));
}

} // namespace nuvaro::test

// Every accept() of the process comes here; only a fake's accept loop thread
// keeps anything.
extern "C" int accept(int listening, sockaddr* address, socklen_t* length)
{
    using Accept = int (*)(int, sockaddr*, socklen_t*);
    static const auto next = reinterpret_cast<Accept>(dlsym(RTLD_NEXT, "accept"));
    const int socket = next(listening, address, length);
    if (socket >= 0 && nuvaro::test::tTracking) {
        if (nuvaro::test::tAccepted >= 0) // never taken: the server dropped it
            ::close(nuvaro::test::tAccepted);
        nuvaro::test::tAccepted = fcntl(socket, F_DUPFD_CLOEXEC, 0);
    }
    return socket;
}
