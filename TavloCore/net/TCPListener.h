#pragma once

#include "TavloCore/net/SocketDescriptor.h"
#include "TavloCore/net/TCPConnection.h"

#include <cstdint>
#include <memory>

namespace tavlo {

// The phone's listening socket, on all local addresses.
class TCPListener {
public:
    static constexpr int backlog = 4;

    // Binds `port` (0: the system chooses; `port()` tells which). Throws SocketError failed.
    explicit TCPListener(uint16_t port);

    // A connection that arrived within `timeout`, or nothing. Out of descriptors, nothing after the whole
    // `timeout`, the connection left queued for a later call. Throws SocketError closed once closed.
    std::unique_ptr<TCPConnection> accept(double timeout);

    // For the stream server, which accepts on this descriptor itself while another thread may close it.
    SocketDescriptor& descriptor() { return fd_; }

    void close() { fd_.close(); }
    uint16_t port() const { return port_; }

private:
    SocketDescriptor fd_;
    uint16_t port_ = 0;
};

} // namespace tavlo
