#pragma once

#include <cstdint>
#include <string>

namespace tavlo {

// One IPv4 address of a usable local interface.
struct LocalInterface {
    std::string name; // the system's interface name, such as en0 or eth0
    uint32_t ip = 0;  // host order
    int prefix = 0;   // one bits in the netmask
    // The interface is itself a bridge: a hotspot or a shared connection that this computer serves.
    bool bridge = false;

    bool operator==(const LocalInterface&) const = default;
};

} // namespace tavlo
