#pragma once

#include "TavloCore/Bytes.h"
#include "TavloCore/net/SocketDescriptor.h"
#include "TavloCore/net/SocketError.h"

#include <cstdint>
#include <optional>
#include <utility>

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

    // Reads up to `reads` datagrams that have already arrived and returns the first result `examine`
    // makes of one (an optional); nothing when none gives one or the socket is closed.
    template <class Examine>
    auto firstWaiting(int reads, Examine examine) -> decltype(examine(std::declval<const Datagram&>())) {
        for (int i = 0; i < reads; ++i) {
            std::optional<Datagram> datagram;
            try {
                datagram = receive(0);
            } catch (const Error<SocketError>&) {
                return std::nullopt;
            }
            if (!datagram)
                break;
            if (auto result = examine(*datagram))
                return result;
        }
        return std::nullopt;
    }

    void close() { fd_.close(); }
    uint16_t port() const { return port_; }

private:
    SocketDescriptor fd_;
    uint16_t port_ = 0;
};

} // namespace tavlo
