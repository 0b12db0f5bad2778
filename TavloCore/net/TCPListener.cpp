/*
 * Opens a non-blocking TCP socket on a port and hands out arriving connections as TCPConnection
 * objects. accept() polls first and then takes one connection under a Use. If that connection has
 * gone in between, the non-blocking socket makes the call return nothing instead of hanging.
 */
#include "TavloCore/net/TCPListener.h"

#include "TavloCore/net/IPv4.h"
#include "TavloCore/net/SocketError.h"
#include "TavloCore/net/SocketWait.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace tavlo {

namespace {
int listeningSocket(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        fail(SocketError::failed(errno));
    int on = 1;
    // Lets the port be bound again while old connections on it linger in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    sockaddr_in address = socketAddress(0, port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, TCPListener::backlog) != 0) {
        // Saved before close, which may overwrite errno.
        int error = errno;
        ::close(fd);
        fail(SocketError::failed(error));
    }
    return fd;
}

uint16_t boundPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}
} // namespace

TCPListener::TCPListener(uint16_t port) : fd_(listeningSocket(port)) {
    // For port 0 the system has chosen a number, so the real one is read back from the bound
    // socket.
    fd_.withOpen([this](int fd) { port_ = boundPort(fd); });
}

std::unique_ptr<TCPConnection> TCPListener::accept(double timeout) {
    if (!pollOnce(fd_, POLLIN, timeout))
        return nullptr;
    sockaddr_in from{};
    socklen_t length = sizeof from;
    int fd, error;
    {
        auto use = fd_.use();
        // On Linux the accepted socket does not inherit O_NONBLOCK; the TCPConnection constructor
        // sets it.
        fd = ::accept4(use.fd(), reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC);
        error = errno;
    }
    if (fd < 0) {
        // Returning at once would have the caller's loop spin on the readable socket.
        if (acceptMustWait(error))
            std::this_thread::sleep_for(std::chrono::duration<double>(timeout));
        return nullptr;
    }
    return std::make_unique<TCPConnection>(fd, ntohl(from.sin_addr.s_addr));
}

} // namespace tavlo
