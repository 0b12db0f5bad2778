#pragma once

#include "TavloCore/net/LocalInterface.h"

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

// Whether an interface name is one of the ports discovery uses: Ethernet and Wi-Fi (en*, eth*, wl*),
// USB tethering (usb*) or a bridge of a shared connection or hotspot (bridge*, br*). Loopback, tunnels,
// containers and virtual machine bridges are never used.
bool isUsableName(std::string_view name);

// Whether an interface name is a bridge (hotspot) interface.
bool isHotspot(std::string_view name);

// The usable interfaces that are up, one entry per IPv4 address: ordinary ports first, then bridges,
// each group by name. Empty when the system's list cannot be read.
std::vector<LocalInterface> interfaces();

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
