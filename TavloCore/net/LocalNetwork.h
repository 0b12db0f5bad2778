#pragma once

#include "TavloCore/net/LocalInterface.h"
#include "TavloCore/net/NetworkLink.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace tavlo {

// The computer's own IPv4 networks as discovery sees them: which interfaces count, where broadcasts go
// and which hosts a sweep visits, plus the address tests built from them.
namespace LocalNetwork {

inline constexpr uint32_t limitedBroadcast = 0xFFFFFFFF;
inline constexpr int longestPrefix = 30;      // /31 and /32 give no broadcast and no hosts
inline constexpr int shortestHostPrefix = 24; // a larger network contributes only the /24 around us

// The broadcast addresses and sweep hosts of one network scan.
struct Scan {
    std::vector<uint32_t> broadcasts;
    std::vector<uint32_t> hosts;
};

// What discovery makes of an interface.
enum class Role {
    unused,   // down, loopback, a tunnel, a bridge port, a container's or virtual machine's bridge
    ordinary, // an Ethernet, Wi-Fi or USB network port (a veth with an address counts)
    bridge,   // a bridge this computer serves: a hotspot or a shared connection
};

// Judged by what the interface is: up, broadcast-capable, Ethernet-like, not loopback, not
// point-to-point, not a tunnel driver, not a port of a bridge. Bridges are hotspots, except the
// bridges of containers and virtual machines (docker0, Docker's br-<id>, virbr*, lxcbr*, cni*).
Role role(const NetworkLink& link);

// Whether a bridge of this name belongs to containers or virtual machines on this computer.
bool isGuestBridge(std::string_view name);

// Whether an interface is a bridge (hotspot) interface.
bool isHotspot(const LocalInterface& interface);

// The usable interfaces of this thread's network namespace, one entry per IPv4 address: ordinary ports
// first, then bridges, each group by name. Empty when the system's list cannot be read.
std::vector<LocalInterface> interfaces();

// The same from given lists: the kernel's links and (name, ip, prefix) of each IPv4 address.
std::vector<LocalInterface> interfaces(const std::vector<NetworkLink>& links,
                                       const std::vector<LocalInterface>& addresses);

// The broadcast addresses for `interfaces`, ascending; always includes 255.255.255.255.
std::vector<uint32_t> broadcasts(const std::vector<LocalInterface>& interfaces);

// Every host address of `interfaces` once, in interface order.
std::vector<uint32_t> hosts(const std::vector<LocalInterface>& interfaces);

// The broadcasts and hosts of the current interfaces.
Scan scan();

// The host addresses of ip's network (at most its /24), ascending, without ip itself.
std::vector<uint32_t> subnetHosts(uint32_t ip, int prefix);

bool sameSubnet(uint32_t a, uint32_t b, int prefix);

// Private, shared (carrier-grade NAT), loopback or link-local.
bool isPrivate(uint32_t ip);

// Whether a device serving on a hotspot interface (`hotspot`) or on an ordinary network accepts a peer:
// a public address only from a directly attached subnet, and never a peer in the subnet of an interface
// of the other kind when the device has one of the requested kind.
bool accepts(uint32_t peer, bool hotspot);
bool accepts(uint32_t peer, bool hotspot, const std::vector<LocalInterface>& interfaces);

} // namespace LocalNetwork

} // namespace tavlo
