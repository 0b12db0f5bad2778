#pragma once

#include "TavloCore/net/IPv4.h"
#include "TavloCore/net/TCPConnection.h"
#include "TavloCore/net/TCPListener.h"

#include <memory>
#include <stdexcept>
#include <utility>

namespace tavlo::test {

inline constexpr uint32_t loopback = 0x7F000001;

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
