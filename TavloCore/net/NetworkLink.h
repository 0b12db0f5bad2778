#pragma once

#include <cstdint>
#include <string>

namespace tavlo {

// What the kernel says an interface is (one entry of its link list), so that discovery picks networks
// by what they are, not by their names.
struct NetworkLink {
    std::string name;
    unsigned flags = 0; // IFF_* (up, broadcast, loopback, point-to-point)
    uint16_t type = 0;  // ARPHRD_*: 1 for Ethernet and Wi-Fi, others for tunnels and loopback
    std::string kind; // the driver's link kind: "bridge", "veth", "tun", "wireguard", ...; empty for hardware
    bool hasMaster = false; // a port of a bridge (or a bond): its addresses belong to the master

    bool operator==(const NetworkLink&) const = default;
};

} // namespace tavlo
