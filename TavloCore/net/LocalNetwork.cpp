#include "TavloCore/net/LocalNetwork.h"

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

constexpr std::array<std::string_view, 4> ordinaryPrefixes = {"en", "eth", "wl", "usb"};
constexpr std::array<std::string_view, 2> bridgePrefixes = {"bridge", "br"};

bool startsWithAny(std::string_view name, auto prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](std::string_view p) { return name.starts_with(p); });
}

uint32_t topBits(int count) {
    return count <= 0 ? 0 : count >= 32 ? 0xFFFFFFFF : ~uint32_t(0) << (32 - count);
}

} // namespace

bool isUsableName(std::string_view name) {
    return startsWithAny(name, ordinaryPrefixes) || startsWithAny(name, bridgePrefixes);
}

bool isHotspot(std::string_view name) {
    return startsWithAny(name, bridgePrefixes);
}

std::vector<LocalInterface> interfaces() {
    std::vector<LocalInterface> found;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return found;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK) || !entry->ifa_addr ||
            entry->ifa_addr->sa_family != AF_INET || !entry->ifa_netmask || !entry->ifa_name ||
            !isUsableName(entry->ifa_name))
            continue;
        uint32_t ip = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
        uint32_t mask = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr);
        if (ip == 0)
            continue;
        found.push_back({entry->ifa_name, ip, std::popcount(mask)});
    }
    freeifaddrs(list);
    auto key = [](const LocalInterface& i) { return (isHotspot(i.name) ? "1" : "0") + i.name; };
    std::stable_sort(found.begin(), found.end(),
                     [&](const LocalInterface& a, const LocalInterface& b) { return key(a) < key(b); });
    return found;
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
    auto sameKind = [&](const LocalInterface& i) { return isHotspot(i.name) == hotspot; };
    if (std::none_of(interfaces.begin(), interfaces.end(), sameKind))
        return true;
    return std::none_of(interfaces.begin(), interfaces.end(),
                        [&](const LocalInterface& i) { return !sameKind(i) && inSubnet(i); });
}

} // namespace tavlo::LocalNetwork
