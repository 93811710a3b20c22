// The fake service itself: stopping it ends what it accepted, and only that
// (the client under test shares its process).
#include "support/FakeService.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

using nuvaro::test::FakeService;

namespace {

// A TCP socket to 127.0.0.1:`port`, from local port `localPort` when given
// (sharing it, as the fake's own listening socket allows); -1 on failure.
int connectTo(int port, int localPort = 0)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const auto address = [](int p) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(p));
        return a;
    };
    if (localPort > 0) {
        const int yes = 1;
        const sockaddr_in local = address(localPort);
        if (::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes) != 0
            || ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd);
            return -1;
        }
    }
    const sockaddr_in remote = address(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// What one read returns within 10 s: the byte count, 0 at the end of the
// stream, -1 on an error or time-out.
ssize_t readOnce(int fd)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1)
        return -1;
    char buffer[4096];
    return ::recv(fd, buffer, sizeof buffer, 0);
}

// Reads one whole answer (its headers and Content-Length bytes of body),
// which may arrive in several segments.
bool readAnswer(int fd)
{
    QByteArray received;
    while (true) {
        const qsizetype headerEnd = received.indexOf("\r\n\r\n");
        if (headerEnd >= 0) {
            const QByteArray headers = received.left(headerEnd).toLower();
            const qsizetype at = headers.indexOf("content-length:");
            const qint64 length = at < 0 ? 0 : headers.mid(at + 15).split('\r').first().trimmed().toLongLong();
            if (received.size() - headerEnd - 4 >= length)
                return true;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1)
            return false;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        received.append(buffer, n);
    }
}

} // namespace

TEST(FakeService, StoppingEndsItsOwnConnectionsOnly)
{
    FakeService stopping;
    FakeService other;
    ASSERT_TRUE(stopping.isRunning() && other.isRunning());

    const auto answered = [](int fd) {
        const char request[] = "GET /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        return ::send(fd, request, sizeof request - 1, MSG_NOSIGNAL) == ssize_t(sizeof request - 1)
               && readAnswer(fd);
    };
    // Answered once, then idle in keep-alive on the fake that stops.
    const int own = connectTo(stopping.port());
    ASSERT_GE(own, 0) << std::strerror(errno);
    ASSERT_TRUE(answered(own));
    // Another service's connection that happens to share the fake's port.
    const int foreign = connectTo(other.port(), stopping.port());
    ASSERT_GE(foreign, 0) << std::strerror(errno);

    stopping.stop();
    EXPECT_EQ(readOnce(own), 0);
    EXPECT_TRUE(answered(foreign));
    ::close(own);
    ::close(foreign);
}
