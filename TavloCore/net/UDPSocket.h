#pragma once

#include "TavloCore/Bytes.h"
#include "TavloCore/net/SocketDescriptor.h"

#include <cstdint>
#include <optional>

namespace tavlo {

struct Datagram {
    Bytes bytes;
    uint32_t ip;
    uint16_t port;
};

// The discovery datagrams of both sides.
class UDPSocket {
public:
    static constexpr size_t receiveBuffer = 256; // longer datagrams are cut to this

    // Binds `port` unless `outgoingOnly` (0: the system chooses). No address reuse: a second socket on
    // a port in use fails. Throws SocketError failed.
    UDPSocket(uint16_t port, bool broadcast, bool outgoingOnly);

    // Failures are not reported: discovery is best effort.
    void send(ByteView bytes, uint32_t ip, uint16_t port);

    // One datagram that arrived within `timeout`, or nothing. Throws SocketError closed once closed.
    std::optional<Datagram> receive(double timeout);

    void close() { fd_.close(); }
    uint16_t port() const { return port_; }

private:
    SocketDescriptor fd_;
    uint16_t port_ = 0;
};

} // namespace tavlo
