/*
 * Builds timed connect, read and write on a non-blocking TCP socket. Reads and writes try the
 * system call first, wait in waitFor only when it would block, and then try again. A Use is held
 * just around the system call and ends before the wait, which takes its own for every slice, so
 * after a close from another thread the next use() throws closed. Errors leave as SocketError
 * exceptions, which do not tell how many bytes had already moved.
 */
#include "TavloCore/net/TCPConnection.h"

#include "TavloCore/Clock.h"
#include "TavloCore/net/IPv4.h"
#include "TavloCore/net/SocketError.h"
#include "TavloCore/net/SocketWait.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tavlo {

namespace {
void setUp(int fd) {
    int on = 1;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Linux has no SO_NOSIGPIPE; every write uses MSG_NOSIGNAL instead.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}
} // namespace

TCPConnection::TCPConnection(int fd, uint32_t peer) : fd_(fd), peer_(peer) {
    setUp(fd);
}

std::unique_ptr<TCPConnection> TCPConnection::connect(uint32_t ip, uint16_t port, double timeout) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        fail(SocketError::failed(errno));
    // From here the object owns fd, so a throw further down closes it. Its constructor also makes
    // the socket non-blocking, which is why connect can report EINPROGRESS.
    auto connection = std::make_unique<TCPConnection>(fd, ip);
    sockaddr_in address = socketAddress(ip, port);
    int result, error;
    {
        auto use = connection->fd_.use();
        result = ::connect(use.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        // Saved before the Use ends, since its release may close the descriptor and change errno.
        error = errno;
    }
    if (result == 0)
        return connection;
    if (error != EINPROGRESS)
        fail(SocketError::failed(error));
    connection->waitFor(POLLOUT, monotonicNow() + timeout);
    // Writable means only that the attempt has ended; SO_ERROR tells how, with 0 for connected.
    error = 0;
    socklen_t length = sizeof error;
    {
        auto use = connection->fd_.use();
        if (getsockopt(use.fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;
    }
    if (error != 0)
        fail(SocketError::failed(error));
    return connection;
}

void TCPConnection::waitFor(short events, double deadline) {
    waitSliced(fd_, events, deadline);
}

Bytes TCPConnection::readExact(size_t count, double firstByteTimeout, double totalTimeout) {
    Bytes result(count);
    readExact(std::span(result), firstByteTimeout, totalTimeout);
    return result;
}

void TCPConnection::readExact(std::span<uint8_t> into, double firstByteTimeout, double totalTimeout) {
    readAtLeast(into, into.size(), firstByteTimeout, totalTimeout);
}

size_t TCPConnection::readAtLeast(std::span<uint8_t> into, size_t least, double firstByteTimeout,
                                  double totalTimeout) {
    // Without this limit a full buffer would leave recv asking for zero bytes, and its result of 0
    // would be taken for a close by the peer.
    least = std::min(least, into.size());
    size_t got = 0;
    if (least == 0)
        return got;
    double deadline = monotonicNow() + firstByteTimeout;
    // The bytes are usually there already: try first, and wait (in slices, so a stop is seen) only
    // when the socket has nothing.
    while (got < least) {
        ssize_t n;
        int error;
        {
            auto use = fd_.use();
            n = ::recv(use.fd(), into.data() + got, into.size() - got, 0);
            error = errno;
        }
        if (n > 0) {
            // The first bytes replace the first-byte deadline with one for the rest: with timeouts
            // 5 and 2 and data after 3 s, the deadline becomes 3 + 2 = 5 s from the start. Later
            // bytes do not move it again.
            if (got == 0)
                deadline = monotonicNow() + totalTimeout;
            got += size_t(n);
        } else if (n == 0) {
            fail(SocketError::closed());
        } else if (error == EAGAIN) {
            waitFor(POLLIN, deadline);
        } else if (error != EINTR) {
            fail(SocketError::failed(error));
        }
    }
    return got;
}

void TCPConnection::writeAll(ByteView data, double timeout) {
    double deadline = monotonicNow() + timeout;
    size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n;
        int error;
        {
            auto use = fd_.use();
            n = ::send(use.fd(), data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            error = errno;
        }
        if (n >= 0)
            sent += size_t(n);
        else if (error == EAGAIN)
            waitFor(POLLOUT, deadline);
        else if (error != EINTR)
            fail(SocketError::failed(error));
    }
}

void TCPConnection::setSendBuffer(int size) {
    fd_.withOpen([size](int fd) { setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size); });
}

} // namespace tavlo
