#include "TavloCore/net/LocalNetwork.h"

#include "TavloCore/net/HostSweep.h"
#include "TavloCore/net/IPv4.h"

#include <gtest/gtest.h>

namespace tavlo {
namespace {

uint32_t ip(const char* text) {
    return *ipv4(text);
}

std::vector<uint32_t> range(const char* first, const char* last) {
    std::vector<uint32_t> out;
    for (uint32_t a = ip(first); a <= ip(last); ++a)
        out.push_back(a);
    return out;
}

TEST(LocalNetwork, UsableNames) {
    for (const char* name : {"en0", "enp3s0", "enx00e04c680001", "eth0", "wlan0", "wlp2s0", "usb0",
                             "bridge100", "br0", "br-lan"})
        EXPECT_TRUE(LocalNetwork::isUsableName(name)) << name;
    for (const char* name : {"lo", "lo0", "utun3", "awdl0", "llw0", "docker0", "virbr0", "veth1a2b", "tun0",
                             "wg0", "tap0", "e", ""})
        EXPECT_FALSE(LocalNetwork::isUsableName(name)) << name;
    EXPECT_TRUE(LocalNetwork::isHotspot("bridge100"));
    EXPECT_TRUE(LocalNetwork::isHotspot("br0"));
    EXPECT_FALSE(LocalNetwork::isHotspot("en0"));
    EXPECT_FALSE(LocalNetwork::isHotspot("wlan0"));
}

TEST(LocalNetwork, SubnetHostsTable) {
    struct Case {
        const char* address;
        int prefix;
        std::vector<uint32_t> hosts;
    };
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
    EXPECT_EQ(LocalNetwork::broadcasts({{"en0", ip("192.168.1.20"), 24}}),
              (std::vector<uint32_t>{ip("192.168.1.255"), ip("255.255.255.255")}));
    EXPECT_EQ(LocalNetwork::hosts({{"en0", ip("192.168.1.20"), 24}}).size(), 253u);

    // A /16 sweeps its /24 but broadcasts to the whole /16; /31 and /32 give neither.
    Interfaces mixed = {{"en0", ip("172.20.5.9"), 16},
                        {"en1", ip("10.50.0.0"), 31},
                        {"en2", ip("10.50.1.1"), 32},
                        {"bridge100", ip("10.9.8.5"), 30}};
    EXPECT_EQ(LocalNetwork::broadcasts(mixed),
              (std::vector<uint32_t>{ip("10.9.8.7"), ip("172.20.255.255"), ip("255.255.255.255")}));
    std::vector<uint32_t> hosts = LocalNetwork::hosts(mixed);
    ASSERT_EQ(hosts.size(), 254u);
    EXPECT_EQ(hosts.front(), ip("172.20.5.1"));
    EXPECT_EQ(hosts.back(), ip("10.9.8.6")) << "the first interface's hosts come first";

    // Two addresses on one subnet give each host once; the second address itself is a host of the first.
    Interfaces same = {{"en0", ip("192.168.1.20"), 24}, {"en1", ip("192.168.1.21"), 24}};
    hosts = LocalNetwork::hosts(same);
    EXPECT_EQ(hosts.size(), 254u);
    EXPECT_EQ(hosts.back(), ip("192.168.1.20"));
    EXPECT_EQ(LocalNetwork::broadcasts(same).size(), 2u);

    EXPECT_EQ(LocalNetwork::broadcasts({}), (std::vector<uint32_t>{ip("255.255.255.255")}));
    EXPECT_TRUE(LocalNetwork::hosts({}).empty());
    EXPECT_EQ(LocalNetwork::broadcasts({{"en0", ip("10.1.2.3"), 0}}),
              (std::vector<uint32_t>{ip("255.255.255.255")}));
}

TEST(LocalNetwork, SameSubnetAndIsPrivate) {
    EXPECT_TRUE(LocalNetwork::sameSubnet(ip("10.1.2.3"), ip("200.1.1.1"), 0));
    EXPECT_TRUE(LocalNetwork::sameSubnet(ip("192.168.1.20"), ip("192.168.1.254"), 24));
    EXPECT_FALSE(LocalNetwork::sameSubnet(ip("192.168.1.20"), ip("192.168.2.20"), 24));
    EXPECT_TRUE(LocalNetwork::sameSubnet(ip("192.168.1.20"), ip("192.168.2.20"), 22));
    EXPECT_TRUE(LocalNetwork::sameSubnet(ip("1.2.3.4"), ip("1.2.3.4"), 32));
    EXPECT_FALSE(LocalNetwork::sameSubnet(ip("1.2.3.4"), ip("1.2.3.5"), 32));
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
    std::vector<LocalInterface> both = {{"en0", ip("192.168.1.20"), 24},
                                        {"eth2", ip("203.0.113.5"), 24},
                                        {"bridge100", ip("172.20.10.1"), 28}};
    std::vector<LocalInterface> ordinaryOnly = {{"en0", ip("192.168.1.20"), 24}};
    struct Case {
        const char* peer;
        bool hotspot;
        const std::vector<LocalInterface>& interfaces;
        bool accepted;
    };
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
    EXPECT_EQ(sweep.next(32), ten);
    EXPECT_EQ(sweep.at, 0) << "a whole turn leaves the position where it was";

    EXPECT_EQ(sweep.next(8), range("10.0.0.1", "10.0.0.8"));
    std::vector<uint32_t> wrapped = range("10.0.0.9", "10.0.0.10");
    for (uint32_t a : range("10.0.0.1", "10.0.0.6"))
        wrapped.push_back(a);
    EXPECT_EQ(sweep.next(8), wrapped);
    EXPECT_EQ(sweep.at, 6);

    sweep.update(ten); // the same list: the walk goes on
    EXPECT_EQ(sweep.at, 6);
    sweep.update(range("10.0.0.1", "10.0.0.11"));
    EXPECT_EQ(sweep.at, 0);
    EXPECT_EQ(sweep.next(0), std::vector<uint32_t>{});
    EXPECT_EQ(sweep.next(-3), std::vector<uint32_t>{});
    sweep.update({});
    EXPECT_TRUE(sweep.next(8).empty());
}

} // namespace
} // namespace tavlo
