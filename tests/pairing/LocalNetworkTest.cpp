/*
 * Checks how network interfaces are sorted into ordinary, bridge and unused, and what is then
 * derived from them: broadcast addresses, hosts to probe and the peers to accept. The inputs are
 * made-up interface lists, so the results do not depend on the machine running the tests. The last
 * test covers HostSweep, which hands out such a host list in portions and remembers its position
 * between calls.
 */
#include "TavloCore/net/LocalNetwork.h"

#include "TavloCore/net/HostSweep.h"
#include "TavloCore/net/IPv4.h"

#include <gtest/gtest.h>
#include <net/if.h>

namespace tavlo {
namespace {

// The text must be a valid dotted address, since the optional is dereferenced unchecked.
uint32_t ip(const char* text) {
    return *ipv4(text);
}

std::vector<uint32_t> range(const char* first, const char* last) {
    std::vector<uint32_t> out;
    for (uint32_t a = ip(first); a <= ip(last); ++a)
        out.push_back(a);
    return out;
}

TEST(LocalNetwork, InterfacesCountByWhatTheyAreNotByTheirNames) {
    using Role = LocalNetwork::Role;
    // The flags of a working network link; rows below take some away to show that a link which is
    // down, or cannot broadcast, is unused.
    constexpr unsigned up = IFF_UP | IFF_BROADCAST | IFF_MULTICAST | IFF_RUNNING;
    struct Case {
        NetworkLink link;
        Role role;
    };
    // The kind decides before the name does: a plain or veth link counts under any name, while
    // tun, wireguard and vxlan links do not. Among bridges the name does matter: br0 and br-lan
    // count, but docker0, virbr0 and br- followed by twelve hex digits belong to containers or
    // virtual machines.
    const Case cases[] = {
        {{"eth0", up, 1, "", false}, Role::ordinary},
        {{"office-lan", up, 1, "", false}, Role::ordinary}, // any name
        {{"wlp2s0", up, 1, "", false}, Role::ordinary},
        {{"veth7", up, 1, "veth", false}, Role::ordinary}, // a container's or test namespace's uplink
        {{"hotspot", up, 1, "bridge", false}, Role::bridge},
        {{"br0", up, 1, "bridge", false}, Role::bridge},
        {{"br-lan", up, 1, "bridge", false}, Role::bridge},
        {{"docker0", up, 1, "bridge", false}, Role::unused},
        {{"br-3f2a9c1d7e6b", up, 1, "bridge", false}, Role::unused},
        {{"virbr0", up, 1, "bridge", false}, Role::unused},
        {{"lxcbr0", up, 1, "bridge", false}, Role::unused},
        {{"cni0", up, 1, "bridge", false}, Role::unused},
        {{"eth1", up & ~unsigned(IFF_UP), 1, "", false}, Role::unused},
        {{"lo", IFF_UP | IFF_LOOPBACK, 772, "", false}, Role::unused},
        {{"en0", up, 1, "veth", true}, Role::unused},  // a port of a bridge
        {{"eth9", up, 1, "tun", false}, Role::unused}, // a tap device: a VPN's
        {{"wg0", IFF_UP | IFF_POINTOPOINT, 65534, "wireguard", false}, Role::unused},
        {{"en5", IFF_UP | IFF_POINTOPOINT, 65534, "tun", false}, Role::unused},
        {{"vx0", up, 1, "vxlan", false}, Role::unused},
        {{"ppp0", IFF_UP | IFF_POINTOPOINT, 512, "", false}, Role::unused},
        {{"eth2", IFF_UP, 1, "", false}, Role::unused}, // no broadcast
    };
    for (const Case& c : cases)
        EXPECT_EQ(LocalNetwork::role(c.link), c.role) << c.link.name;

    // Joined with the addresses: unknown and unused links drop out, bridges sort last.
    std::vector<NetworkLink> links = {{"zeta", up, 1, "", false},
                                      {"hotspot", up, 1, "bridge", false},
                                      {"docker0", up, 1, "bridge", false},
                                      {"alpha", up, 1, "", false}};
    std::vector<LocalInterface> addresses = {
        {"hotspot", ip("172.20.10.1"), 28}, {"zeta", ip("10.1.1.2"), 24}, {"docker0", ip("172.17.0.1"), 16},
        {"gone", ip("10.3.3.3"), 24},       {"alpha", ip("0.0.0.0"), 8},  {"alpha", ip("192.168.1.20"), 24}};
    EXPECT_EQ(LocalNetwork::interfaces(links, addresses),
              (std::vector<LocalInterface>{{"alpha", ip("192.168.1.20"), 24},
                                           {"zeta", ip("10.1.1.2"), 24},
                                           {"hotspot", ip("172.20.10.1"), 28, true}}));
    EXPECT_TRUE(LocalNetwork::isHotspot({"hotspot", ip("172.20.10.1"), 28, true}));
    EXPECT_FALSE(LocalNetwork::isHotspot({"bridge100", ip("172.20.10.1"), 28}));
}

TEST(LocalNetwork, SubnetHostsTable) {
    struct Case {
        const char* address;
        int prefix;
        std::vector<uint32_t> hosts;
    };
    // 19 addresses below .20 and 234 above it make 253: the /24 without its network address, its
    // broadcast address and the interface itself.
    std::vector<uint32_t> slash24 = range("192.168.1.1", "192.168.1.19");
    for (uint32_t a : range("192.168.1.21", "192.168.1.254"))
        slash24.push_back(a);
    const Case cases[] = {
        {"192.168.1.20", 24, slash24},
        {"192.168.1.20", 16, slash24}, // only the /24 around the address
        {"192.168.1.20", 8, slash24},
        {"10.9.8.5", 30, {ip("10.9.8.6")}},
        {"10.9.8.4", 29, {ip("10.9.8.1"), ip("10.9.8.2"), ip("10.9.8.3"), ip("10.9.8.5"), ip("10.9.8.6")}},
        {"10.50.0.0", 31, {}},
        {"10.50.0.1", 32, {}},
        {"255.255.255.1", 24, range("255.255.255.2", "255.255.255.254")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LocalNetwork::subnetHosts(ip(c.address), c.prefix), c.hosts)
            << c.address << "/" << c.prefix;
    EXPECT_EQ(slash24.size(), 253u);
}

TEST(LocalNetwork, BroadcastsAndHostsOfAnInterfaceList) {
    using Interfaces = std::vector<LocalInterface>;
    // The interface's own broadcast address comes with the general 255.255.255.255.
    EXPECT_EQ(LocalNetwork::broadcasts({{"en0", ip("192.168.1.20"), 24}}),
              (std::vector<uint32_t>{ip("192.168.1.255"), ip("255.255.255.255")}));
    EXPECT_EQ(LocalNetwork::hosts({{"en0", ip("192.168.1.20"), 24}}).size(), 253u);

    // A /16 sweeps its /24 but broadcasts to the whole /16; /31 and /32 give neither.
    Interfaces mixed = {{"en0", ip("172.20.5.9"), 16},
                        {"en1", ip("10.50.0.0"), 31},
                        {"en2", ip("10.50.1.1"), 32},
                        {"bridge100", ip("10.9.8.5"), 30, true}};
    EXPECT_EQ(LocalNetwork::broadcasts(mixed),
              (std::vector<uint32_t>{ip("10.9.8.7"), ip("172.20.255.255"), ip("255.255.255.255")}));
    std::vector<uint32_t> hosts = LocalNetwork::hosts(mixed);
    ASSERT_EQ(hosts.size(), 254u);
    EXPECT_EQ(hosts.front(), ip("172.20.5.1"));
    EXPECT_EQ(hosts.back(), ip("10.9.8.6")) << "the first interface's hosts come first";

    // Two addresses on one subnet give each host once; the second address itself is a host of the first.
    Interfaces same = {{"en0", ip("192.168.1.20"), 24}, {"en1", ip("192.168.1.21"), 24}};
    hosts = LocalNetwork::hosts(same);
    // The first interface gives 253 hosts, .21 among them. The second adds only .20, which the
    // first left out as its own address.
    EXPECT_EQ(hosts.size(), 254u);
    EXPECT_EQ(hosts.back(), ip("192.168.1.20"));
    EXPECT_EQ(LocalNetwork::broadcasts(same).size(), 2u);

    EXPECT_EQ(LocalNetwork::broadcasts({}), (std::vector<uint32_t>{ip("255.255.255.255")}));
    EXPECT_TRUE(LocalNetwork::hosts({}).empty());
    EXPECT_EQ(LocalNetwork::broadcasts({{"en0", ip("10.1.2.3"), 0}}),
              (std::vector<uint32_t>{ip("255.255.255.255")}));
}

TEST(LocalNetwork, SameSubnetAndIsPrivate) {
    // A prefix of 0 compares no bits, so any two addresses match.
    EXPECT_TRUE(LocalNetwork::sameSubnet(ip("10.1.2.3"), ip("200.1.1.1"), 0));
    EXPECT_TRUE(LocalNetwork::sameSubnet(ip("192.168.1.20"), ip("192.168.1.254"), 24));
    EXPECT_FALSE(LocalNetwork::sameSubnet(ip("192.168.1.20"), ip("192.168.2.20"), 24));
    // A /22 leaves the two low bits of the third octet free, so 1 and 2 both fall in the block 0
    // to 3.
    EXPECT_TRUE(LocalNetwork::sameSubnet(ip("192.168.1.20"), ip("192.168.2.20"), 22));
    EXPECT_TRUE(LocalNetwork::sameSubnet(ip("1.2.3.4"), ip("1.2.3.4"), 32));
    EXPECT_FALSE(LocalNetwork::sameSubnet(ip("1.2.3.4"), ip("1.2.3.5"), 32));
    // A prefix above 32 is no subnet, even for equal addresses.
    EXPECT_FALSE(LocalNetwork::sameSubnet(ip("1.2.3.4"), ip("1.2.3.4"), 33));

    for (const char* a : {"10.0.0.0", "10.255.255.255", "100.64.0.1", "100.127.255.255", "127.0.0.1",
                          "169.254.3.4", "172.16.0.1", "172.31.255.255", "192.168.0.1", "192.168.255.255"})
        EXPECT_TRUE(LocalNetwork::isPrivate(ip(a))) << a;
    for (const char* a :
         {"9.255.255.255", "11.0.0.0", "100.63.255.255", "100.128.0.1", "172.15.255.255", "172.32.0.1",
          "169.255.0.1", "192.169.0.1", "8.8.8.8", "0.0.0.0", "255.255.255.255"})
        EXPECT_FALSE(LocalNetwork::isPrivate(ip(a))) << a;
}

TEST(LocalNetwork, AcceptsTable) {
    // eth2 has a public address, so that being directly attached can be told apart from being
    // private.
    std::vector<LocalInterface> both = {{"en0", ip("192.168.1.20"), 24},
                                        {"eth2", ip("203.0.113.5"), 24},
                                        {"bridge100", ip("172.20.10.1"), 28, true}};
    std::vector<LocalInterface> ordinaryOnly = {{"en0", ip("192.168.1.20"), 24}};
    struct Case {
        const char* peer;
        bool hotspot;
        // Held by reference, so rows share the lists above. A row with {} binds a temporary that
        // lives as long as the array.
        const std::vector<LocalInterface>& interfaces;
        bool accepted;
    };
    // With a hotspot attached, a peer on an attached subnet must be on the side being served. A
    // peer on no attached subnet is judged by its address alone: private is accepted and public is
    // refused.
    const Case cases[] = {
        {"192.168.1.50", false, both, true},
        {"192.168.1.50", true, both, false}, // an ordinary network's peer, but we serve the hotspot
        {"172.20.10.2", true, both, true},
        {"172.20.10.2", false, both, false}, // a hotspot client, but we serve the ordinary network
        {"10.1.2.3", false, both, true},     // private and on no attached subnet
        {"10.1.2.3", true, both, true},
        {"203.0.113.77", false, both, true}, // public, but directly attached
        {"203.0.113.77", true, both, false},
        {"8.8.8.8", false, both, false},
        {"8.8.8.8", true, both, false},
        {"192.168.1.50", true, ordinaryOnly, true}, // no hotspot interface: the rule does not apply
        {"8.8.8.8", false, {}, false},
        {"10.0.0.1", true, {}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LocalNetwork::accepts(ip(c.peer), c.hotspot, c.interfaces), c.accepted)
            << c.peer << (c.hotspot ? " on a hotspot" : " on a network");
}

TEST(HostSweep, WalksCyclicallyAndRestartsOnlyForANewList) {
    std::vector<uint32_t> ten = range("10.0.0.1", "10.0.0.10");
    HostSweep sweep;
    EXPECT_TRUE(sweep.next(8).empty());
    sweep.update(ten);
    // Asking for more than the list holds gives each address once, without repeats.
    EXPECT_EQ(sweep.next(32), ten);
    EXPECT_EQ(sweep.at, 0) << "a whole turn leaves the position where it was";

    EXPECT_EQ(sweep.next(8), range("10.0.0.1", "10.0.0.8"));
    std::vector<uint32_t> wrapped = range("10.0.0.9", "10.0.0.10");
    for (uint32_t a : range("10.0.0.1", "10.0.0.6"))
        wrapped.push_back(a);
    // The walk stands at index 8, so it takes .9 and .10, wraps to .1 and ends after .6: (8 + 8)
    // mod 10 = 6.
    EXPECT_EQ(sweep.next(8), wrapped);
    EXPECT_EQ(sweep.at, 6);

    sweep.update(ten); // the same list: the walk goes on
    EXPECT_EQ(sweep.at, 6);
    // One more address makes it a different list, so the walk starts over.
    sweep.update(range("10.0.0.1", "10.0.0.11"));
    EXPECT_EQ(sweep.at, 0);
    EXPECT_EQ(sweep.next(0), std::vector<uint32_t>{});
    EXPECT_EQ(sweep.next(-3), std::vector<uint32_t>{});
    sweep.update({});
    EXPECT_TRUE(sweep.next(8).empty());
}

} // namespace
} // namespace tavlo
