/*
 * Sends and receives single datagrams on a non-blocking UDP socket. receive() polls and then reads
 * at most one datagram, returning its sender's address and port in host byte order, while send()
 * makes one attempt without waiting. Both take a Use for the system call, so a close from another
 * thread cannot redirect it to a different file.
 */
#include "TavloCore/net/UDPSocket.h"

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

namespace tavlo {

namespace {
int datagramSocket(uint16_t port, bool broadcast, bool outgoingOnly) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        fail(SocketError::failed(errno));
    int on = 1;
    if (broadcast)
        setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (!outgoingOnly) {
        sockaddr_in address = socketAddress(0, port);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            int error = errno;
            ::close(fd);
            fail(SocketError::failed(error));
        }
    }
    return fd;
}
} // namespace

UDPSocket::UDPSocket(uint16_t port, bool broadcast, bool outgoingOnly)
    : fd_(datagramSocket(port, broadcast, outgoingOnly)) {
    fd_.withOpen([this](int fd) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        // An outgoing-only socket is not bound yet, so this gives 0 for it; the system assigns its
        // port at the first send. A bound socket gives its real port, also when 0 was asked for.
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    });
}

void UDPSocket::send(ByteView bytes, uint32_t ip, uint16_t port) {
    try {
        auto use = fd_.use();
        sockaddr_in address = socketAddress(ip, port);
        ::sendto(use.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address),
                 sizeof address);
    } catch (const Error<SocketError>&) {
        // closed by another thread just now: sending does nothing then
    }
}

std::optional<Datagram> UDPSocket::receive(double timeout) {
    bool ready = pollOnce(fd_, POLLIN, timeout);
    // A close from another thread wakes the poll; report it as closed, not as an empty datagram.
    auto use = fd_.use();
    if (!ready)
        return std::nullopt;
    uint8_t buffer[receiveBuffer];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    // Of a 300-byte datagram the first 256 bytes land in the buffer and the system discards the
    // rest, so n is at most 256.
    ssize_t n = ::recvfrom(use.fd(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
    // Zero is a valid empty datagram and is returned as one; a negative result includes the case
    // where another reader took the datagram after the poll.
    if (n < 0)
        return std::nullopt;
    return Datagram{Bytes(buffer, buffer + n), ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)};
}

} // namespace tavlo
