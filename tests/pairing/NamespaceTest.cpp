/*
 * Runs the interface listing and the phone search against real Linux interfaces, built inside
 * network namespaces so that the machine's own network is left alone. The first test fills one
 * namespace with many kinds of interface and checks what is listed and derived. The others join a
 * computer and a phone through a bridge, start the responder on the phone's side and look for it
 * from the computer's side. Code that must see a namespace's network runs through inside().
 */
#include "MemoryDefaults.h"
#include "NetworkNamespaces.h"
#include "TavloCore/Crypto/ByteHelpers.h"
#include "TavloCore/net/IPv4.h"
#include "TavloCore/net/LocalNetwork.h"
#include "TavloCore/pairing/PairingPorts.h"
#include "TavloCore/pairing/PhoneFinder.h"
#include "TavloCore/pairing/QrDiscovery.h"
#include "TavloCore/sender/PhoneResponder.h"
#include "TavloCore/sender/SavedComputers.h"

#include <gtest/gtest.h>

#include <thread>

namespace tavlo {
namespace {

using test::NetworkNamespaces;

// The text must be a valid dotted address, since the optional is dereferenced unchecked.
uint32_t ip(const char* text) {
    return *ipv4(text);
}

class Namespaces : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto reason = NetworkNamespaces::unavailable())
            GTEST_SKIP() << *reason;
    }

    // A veth pair: `name` in `ns`, its peer in `far`.
    void veth(const std::string& ns, const std::string& name, const std::string& far,
              const std::string& peer) {
        // The far end is created directly in the other namespace, which must exist by then. Only
        // that end is brought up here; the near one stays down until up() is called, which is how
        // en5 is left down below.
        NetworkNamespaces::ip(ns, {"link", "add", name, "type", "veth", "peer", "name", peer, "netns", far});
        NetworkNamespaces::ip(far, {"link", "set", peer, "up"});
    }
    void address(const std::string& ns, const std::string& name, const std::string& cidr) {
        NetworkNamespaces::ip(ns, {"addr", "add", cidr, "dev", name});
    }
    void up(const std::string& ns, const std::string& name) {
        NetworkNamespaces::ip(ns, {"link", "set", name, "up"});
    }

    NetworkNamespaces namespaces;
};

TEST_F(Namespaces, InterfacesBroadcastsHostsAndAcceptsOfARealInterfaceList) {
    std::string host = namespaces.add(), far = namespaces.add();
    struct Port {
        const char* name;
        const char* cidr;
        bool isUp;
    };
    // Names that say nothing about what the interfaces are.
    const Port ports[] = {
        {"wlan0", "10.9.8.5/30", true},        {"office", "192.168.1.20/24", true},
        {"upstream9", "203.0.113.5/24", true}, {"campus", "172.21.5.9/16", true},
        {"usb0", "10.50.0.0/31", true},        {"en5", "10.77.0.1/24", false},
        {"veth9", "10.88.0.1/24", true},
    };
    // All the far ends share one namespace, so each needs a name of its own: p0 to p6 here, and p9
    // later.
    int peer = 0;
    for (const Port& p : ports) {
        std::string peerName = "p";
        peerName += std::to_string(peer++);
        veth(host, p.name, far, peerName);
        address(host, p.name, p.cidr);
        if (p.isUp)
            up(host, p.name);
    }
    // A second address on the same subnet: it must be listed, but must not repeat hosts or
    // broadcasts.
    address(host, "office", "192.168.1.21/24");
    // Only hotspot7 should be listed: three of the others are named like container or virtual
    // machine bridges, and lanbr gets no address.
    for (const char* bridge : {"hotspot7", "docker0", "br-0123456789ab", "virbr0", "lanbr"}) {
        NetworkNamespaces::ip(host, {"link", "add", bridge, "type", "bridge"});
        up(host, bridge);
    }
    address(host, "hotspot7", "172.20.10.1/28");
    address(host, "docker0", "172.17.0.1/16");
    address(host, "br-0123456789ab", "172.18.0.1/16");
    address(host, "virbr0", "192.168.122.1/24");
    // A port of a bridge, even with an address of its own, and a tap device named like a network port.
    veth(host, "en1", far, "p9");
    NetworkNamespaces::ip(host, {"link", "set", "en1", "master", "lanbr"});
    address(host, "en1", "10.99.0.1/24");
    up(host, "en1");
    NetworkNamespaces::ip(host, {"tuntap", "add", "dev", "eth7", "mode", "tap"});
    address(host, "eth7", "10.98.0.1/24");
    up(host, "eth7");

    auto interfaces = NetworkNamespaces::inside(host, [] { return LocalNetwork::interfaces(); });
    // Sorted by name and then by address, with the bridge last although its name would come
    // earlier.
    std::vector<LocalInterface> expected = {
        {"campus", ip("172.21.5.9"), 16},   {"office", ip("192.168.1.20"), 24},
        {"office", ip("192.168.1.21"), 24}, {"upstream9", ip("203.0.113.5"), 24},
        {"usb0", ip("10.50.0.0"), 31},      {"veth9", ip("10.88.0.1"), 24},
        {"wlan0", ip("10.9.8.5"), 30},      {"hotspot7", ip("172.20.10.1"), 28, true},
    };
    EXPECT_EQ(interfaces, expected)
        << "lo, a down en5, the container and VM bridges, a bridge port and a tap device are never listed";

    // usb0 gives no broadcast because it is a /31, and the two office addresses share one. The /28
    // of hotspot7 runs from .0 to .15, so its broadcast is 172.20.10.15.
    EXPECT_EQ(
        LocalNetwork::broadcasts(interfaces),
        (std::vector<uint32_t>{ip("10.9.8.7"), ip("10.88.0.255"), ip("172.20.10.15"), ip("172.21.255.255"),
                               ip("192.168.1.255"), ip("203.0.113.255"), ip("255.255.255.255")}));
    std::vector<uint32_t> hosts = LocalNetwork::hosts(interfaces);
    // In list order: campus 253, office 254 for its two addresses together, upstream9 253, veth9
    // 253, wlan0 1 and hotspot7 13. usb0 has none.
    EXPECT_EQ(hosts.size(), 253u + 254 + 253 + 253 + 1 + 13);
    EXPECT_EQ(hosts.front(), ip("172.21.5.1"));
    // The first office address is left out of its own hosts and comes in once through the second
    // address.
    EXPECT_EQ(std::count(hosts.begin(), hosts.end(), ip("192.168.1.20")), 1);
    EXPECT_EQ(hosts.back(), ip("172.20.10.14"));

    struct Case {
        const char* peer;
        bool hotspot;
        bool accepted;
    };
    for (Case c : {Case{"192.168.1.50", false, true}, Case{"192.168.1.50", true, false},
                   Case{"172.20.10.2", true, true}, Case{"172.20.10.2", false, false},
                   Case{"203.0.113.77", false, true}, Case{"198.51.100.7", false, false},
                   Case{"10.77.0.9", true, true}}) {
        // No interface list is passed, so the call has to run in the namespace whose interfaces
        // should decide.
        bool accepted =
            NetworkNamespaces::inside(host, [&] { return LocalNetwork::accepts(ip(c.peer), c.hotspot); });
        EXPECT_EQ(accepted, c.accepted) << c.peer << (c.hotspot ? " on a hotspot" : " on a network");
    }
}

// A computer and a phone on one switch: the computer's en0 is 10.66.0.1/24, the phone's eth0 is
// 10.66.0.200/24, far into the host sweep, so that only a broadcast reaches it early.
class SharedBridge : public Namespaces {
protected:
    void SetUp() override {
        Namespaces::SetUp();
        // A skip in the base class returns only from the base SetUp, so without this check the
        // setup would go on without usable namespaces.
        if (IsSkipped())
            return;
        computer = namespaces.add();
        phone = namespaces.add();
        // The switch has a namespace to itself, so neither the computer nor the phone sees a
        // bridge among its own interfaces.
        std::string bridge = namespaces.add();
        NetworkNamespaces::ip(bridge, {"link", "add", "br0", "type", "bridge"});
        up(bridge, "br0");
        veth(computer, "en0", bridge, "c0");
        veth(phone, "eth0", bridge, "p0");
        NetworkNamespaces::ip(bridge, {"link", "set", "c0", "master", "br0"});
        NetworkNamespaces::ip(bridge, {"link", "set", "p0", "master", "br0"});
        address(computer, "en0", "10.66.0.1/24");
        address(phone, "eth0", "10.66.0.200/24");
        up(computer, "en0");
        up(phone, "eth0");

        computers = std::make_shared<SavedComputers>(std::make_shared<test::MemoryDefaults>());
        PhoneResponder::Callbacks callbacks;
        callbacks.state = [] { return PhoneResponder::State{true, false, std::nullopt}; };
        callbacks.accepts = [](uint32_t peer) { return LocalNetwork::accepts(peer, false); };
        responder = std::make_unique<PhoneResponder>(token, computers, "Lab phone", 5960, callbacks);
        // Started inside the phone's namespace so that it listens on that side of the bridge. A
        // socket stays in the namespace where it was created, even after inside() returns.
        ASSERT_TRUE(
            NetworkNamespaces::inside(phone, [&] { return responder->start(PairingPorts::discovery); }));
    }

    // The real scan's broadcasts, without the host sweep.
    static LocalNetwork::Scan broadcastsOnly() {
        LocalNetwork::Scan scan = LocalNetwork::scan();
        // With no hosts to probe one by one, a phone that is found must have been reached by a
        // broadcast.
        scan.hosts.clear();
        return scan;
    }

    template <class Poll>
    static std::optional<FoundPhone> pollFor(Poll poll) {
        // Up to 100 polls with 50 ms between them, so a search that finds nothing gives up after
        // about five seconds plus the time spent polling.
        for (int i = 0; i < 100; ++i) {
            if (auto found = poll())
                return found;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return std::nullopt;
    }

    const Bytes token = randomBytes(16);
    std::string computer, phone;
    std::shared_ptr<SavedComputers> computers;
    std::unique_ptr<PhoneResponder> responder;
};

TEST_F(SharedBridge, ABroadcastFindRequestReachesTheResponder) {
    auto [scan, found] = NetworkNamespaces::inside(computer, [&] {
        LocalNetwork::Scan scan = LocalNetwork::scan();
        PhoneFinder finder(PairingPorts::discovery, monotonicNow, broadcastsOnly);
        finder.introduce(Bytes(8, 0x42), "Lab computer");
        finder.start(token);
        return std::make_pair(scan, pollFor([&] { return finder.poll(); }));
    });
    EXPECT_EQ(scan.broadcasts, (std::vector<uint32_t>{ip("10.66.0.255"), ip("255.255.255.255")}));
    // This is the unchanged scan, which still has the /24's 253 hosts; only the finder's own scans
    // have them cleared.
    EXPECT_EQ(scan.hosts.size(), 253u);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (FoundPhone{ip("10.66.0.200"), 5960, token, "Lab phone"}));
    // The responder has stored the computer that introduced itself: eight bytes of 0x42 become the
    // 16 digits of its id.
    EXPECT_EQ(computers->list(), (std::vector<Computer>{{"4242424242424242", "Lab computer"}}));
    responder->close();
}

TEST_F(SharedBridge, ABroadcastQrRequestPairs) {
    auto found = NetworkNamespaces::inside(computer, [&] {
        QrDiscovery discovery(PairingPorts::discovery, monotonicNow, broadcastsOnly);
        // The new code is handed straight to the responder, in place of a scan by the phone. It
        // must be armed before polling starts, or the requests would meet a responder that does
        // not know the code.
        EXPECT_TRUE(responder->arm(discovery.begin()));
        return pollFor([&] { return discovery.poll(); });
    });
    ASSERT_TRUE(found);
    // Unlike the find request above, pairing by code leaves the phone's name empty.
    EXPECT_EQ(*found, (FoundPhone{ip("10.66.0.200"), 5960, token, ""}));
    responder->close();
}

} // namespace
} // namespace tavlo
