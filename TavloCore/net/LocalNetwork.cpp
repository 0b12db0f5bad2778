#include "TavloCore/net/LocalNetwork.h"

#include "TavloCore/net/NetworkLinks.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <bit>
#include <string>

namespace tavlo::LocalNetwork {

namespace {

uint32_t topBits(int count) {
    return count <= 0 ? 0 : count >= 32 ? 0xFFFFFFFF : ~uint32_t(0) << (32 - count);
}

// Link kinds of tunnels and overlays: their broadcasts never reach a phone on the local network.
constexpr std::array<std::string_view, 12> tunnelKinds = {"tun",    "wireguard", "ipip",   "gre",
                                                          "gretap", "ip6gre",    "ip6tnl", "sit",
                                                          "vti",    "vxlan",     "geneve", "ipvlan"};

bool isHexId(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
}

} // namespace

bool isGuestBridge(std::string_view name) {
    if (name == "docker0" || name.starts_with("virbr") || name.starts_with("lxcbr") ||
        name.starts_with("cni"))
        return true;
    // Docker names its user-defined networks' bridges br- and the network's 12-digit id.
    return name.starts_with("br-") && name.size() == 15 && isHexId(name.substr(3));
}

Role role(const NetworkLink& link) {
    constexpr unsigned etherType = 1; // ARPHRD_ETHER, which Wi-Fi and USB network links also report
    if (!(link.flags & IFF_UP) || (link.flags & IFF_LOOPBACK) || (link.flags & IFF_POINTOPOINT) ||
        !(link.flags & IFF_BROADCAST) || link.type != etherType || link.hasMaster)
        return Role::unused;
    if (std::find(tunnelKinds.begin(), tunnelKinds.end(), link.kind) != tunnelKinds.end())
        return Role::unused;
    if (link.kind == "bridge")
        return isGuestBridge(link.name) ? Role::unused : Role::bridge;
    return Role::ordinary;
}

bool isHotspot(const LocalInterface& interface) {
    return interface.bridge;
}

std::vector<LocalInterface> interfaces(const std::vector<NetworkLink>& links,
                                       const std::vector<LocalInterface>& addresses) {
    std::vector<LocalInterface> found;
    for (const LocalInterface& address : addresses) {
        auto link = std::find_if(links.begin(), links.end(),
                                 [&](const NetworkLink& l) { return l.name == address.name; });
        Role kind = link == links.end() ? Role::unused : role(*link);
        if (kind == Role::unused || address.ip == 0)
            continue;
        LocalInterface entry = address;
        entry.bridge = kind == Role::bridge;
        found.push_back(entry);
    }
    auto key = [](const LocalInterface& i) { return (i.bridge ? "1" : "0") + i.name; };
    std::stable_sort(found.begin(), found.end(),
                     [&](const LocalInterface& a, const LocalInterface& b) { return key(a) < key(b); });
    return found;
}

std::vector<LocalInterface> interfaces() {
    std::vector<LocalInterface> addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return addresses;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_netmask ||
            !entry->ifa_name)
            continue;
        uint32_t ip = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
        uint32_t mask = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr);
        addresses.push_back({entry->ifa_name, ip, std::popcount(mask)});
    }
    freeifaddrs(list);
    return interfaces(NetworkLinks::list(), addresses);
}

std::vector<uint32_t> broadcasts(const std::vector<LocalInterface>& interfaces) {
    std::vector<uint32_t> out{limitedBroadcast};
    for (const LocalInterface& i : interfaces)
        if (i.prefix <= longestPrefix)
            out.push_back(i.ip | ~topBits(i.prefix));
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::vector<uint32_t> hosts(const std::vector<LocalInterface>& interfaces) {
    std::vector<uint32_t> out;
    for (const LocalInterface& i : interfaces)
        for (uint32_t host : subnetHosts(i.ip, i.prefix))
            if (std::find(out.begin(), out.end(), host) == out.end())
                out.push_back(host);
    return out;
}

Scan scan() {
    auto current = interfaces();
    return {broadcasts(current), hosts(current)};
}

std::vector<uint32_t> subnetHosts(uint32_t ip, int prefix) {
    std::vector<uint32_t> out;
    if (prefix > longestPrefix)
        return out;
    uint32_t mask = topBits(std::max(prefix, shortestHostPrefix));
    for (uint32_t host = (ip & mask) + 1; host < (ip | ~mask); ++host)
        if (host != ip)
            out.push_back(host);
    return out;
}

bool sameSubnet(uint32_t a, uint32_t b, int prefix) {
    if (prefix > 32)
        return false;
    if (prefix <= 0)
        return true;
    uint32_t mask = topBits(prefix);
    return (a & mask) == (b & mask);
}

bool isPrivate(uint32_t ip) {
    struct Range {
        uint32_t base;
        int prefix;
    };
    static constexpr std::array<Range, 6> ranges = {{{0x0A000000, 8},
                                                     {0x64400000, 10},
                                                     {0x7F000000, 8},
                                                     {0xA9FE0000, 16},
                                                     {0xAC100000, 12},
                                                     {0xC0A80000, 16}}};
    return std::any_of(ranges.begin(), ranges.end(),
                       [&](Range r) { return sameSubnet(ip, r.base, r.prefix); });
}

bool accepts(uint32_t peer, bool hotspot) {
    return accepts(peer, hotspot, interfaces());
}

bool accepts(uint32_t peer, bool hotspot, const std::vector<LocalInterface>& interfaces) {
    auto inSubnet = [&](const LocalInterface& i) { return sameSubnet(peer, i.ip, i.prefix); };
    if (!isPrivate(peer) && std::none_of(interfaces.begin(), interfaces.end(), inSubnet))
        return false;
    auto sameKind = [&](const LocalInterface& i) { return isHotspot(i) == hotspot; };
    if (std::none_of(interfaces.begin(), interfaces.end(), sameKind))
        return true;
    return std::none_of(interfaces.begin(), interfaces.end(),
                        [&](const LocalInterface& i) { return !sameKind(i) && inSubnet(i); });
}

} // namespace tavlo::LocalNetwork
