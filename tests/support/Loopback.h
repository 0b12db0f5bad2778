#pragma once

#include "TavloCore/net/IPv4.h"
#include "TavloCore/net/TCPConnection.h"
#include "TavloCore/net/TCPListener.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <utility>

namespace tavlo::test {

inline constexpr uint32_t loopback = 0x7F000001;

// A socket of `type` (SOCK_STREAM or SOCK_DGRAM) bound to `source` and a port the system chooses. On
// Linux every address of 127.0.0.0/8 is this host's, so tests can speak from as many senders as they
// need without leaving it. Throws std::runtime_error.
inline int socketFrom(uint32_t source, int type) {
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in address = socketAddress(source, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error("cannot bind a socket to a loopback address");
    }
    return fd;
}

// A TCP connection from `source` to 127.0.0.1:port.
inline std::unique_ptr<TCPConnection> connectFrom(uint32_t source, uint16_t port) {
    int fd = socketFrom(source, SOCK_STREAM);
    sockaddr_in address = socketAddress(loopback, port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot connect from a loopback address");
    }
    return std::make_unique<TCPConnection>(fd, loopback);
}

// Two ends of one real TCP connection on 127.0.0.1: (the connecting end, the accepted end).
inline std::pair<std::unique_ptr<TCPConnection>, std::unique_ptr<TCPConnection>> connectedPair() {
    TCPListener listener(0);
    auto near = TCPConnection::connect(loopback, listener.port(), 5);
    auto far = listener.accept(5);
    if (!far)
        throw std::runtime_error("loopback accept timed out");
    return {std::move(near), std::move(far)};
}

} // namespace tavlo::test
