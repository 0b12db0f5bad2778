#include "TavloCore/Clock.h"
#include "TavloCore/Crypto/Hex.h"
#include "TavloCore/net/TCPListener.h"
#include "TavloCore/net/UDPSocket.h"
#include "TavloCore/pairing/ManualLink.h"
#include "pairing/NetworkNamespaces.h"
#include "phone/TimeStrip.h"
#include "support/ChildProcess.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <thread>

namespace tavlo {
namespace {

namespace fs = std::filesystem;
using test::ChildProcess;

// A picture as the viewer of "Phone Webcam" saved it.
struct Snapshot {
    int width = 0, height = 0, stride = 0;
    std::vector<uint8_t> bgra;
    std::array<int, 3> bgr(int x, int y) const {
        const uint8_t* p = bgra.data() + size_t(y) * size_t(stride) + size_t(x) * 4;
        return {p[0], p[1], p[2]};
    }
};

Snapshot loadPng(const std::string& path) {
    Snapshot s;
    cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        s.width = cairo_image_surface_get_width(surface);
        s.height = cairo_image_surface_get_height(surface);
        s.stride = cairo_image_surface_get_stride(surface);
        const uint8_t* data = cairo_image_surface_get_data(surface);
        s.bgra.assign(data, data + size_t(s.stride) * size_t(s.height)); // little-endian ARGB32 is B G R A
    }
    cairo_surface_destroy(surface);
    return s;
}

bool near(std::array<int, 3> bgr, std::array<int, 3> expected, int tolerance = 50) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(bgr[i] - expected[i]) > tolerance)
            return false;
    return true;
}

constexpr std::array<int, 3> red{0, 0, 255}, green{0, 255, 0}, blue{255, 0, 0}, yellow{0, 255, 255},
    black{0, 0, 0};

uint16_t freeUdpPort() {
    UDPSocket probe(0, false, false);
    return probe.port();
}

// One machine's worth of Tavlo: its own runtime and configuration folders, a camera service, and
// helpers to start phones, receivers and viewers that all see only each other.
class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("tavlo-e2e-" + std::to_string(getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "run");
        fs::create_directories(root_ / "config");
        ::chmod((root_ / "run").c_str(), 0700);
        env_ = {{"TAVLO_RUNTIME_DIR", (root_ / "run").string()},
                {"XDG_RUNTIME_DIR", (root_ / "run").string()},
                {"XDG_CONFIG_HOME", (root_ / "config").string()},
                // No Secret Service here: the phone keeps its token in its file, the receiver its
                // identity for the run.
                {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}};
        discoveryPort_ = freeUdpPort();
        camera_ = std::make_unique<ChildProcess>(TAVLO_CAMERA_BINARY, std::vector<std::string>{}, env_);
        auto socket = root_ / "run" / "tavlo" / "camera";
        for (int i = 0; i < 100 && !fs::exists(socket); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(fs::exists(socket)) << camera_->output();
    }

    void TearDown() override {
        camera_.reset();
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    std::unique_ptr<ChildProcess> phone(std::vector<std::string> extra,
                                        std::map<std::string, std::string> env = {}) {
        std::vector<std::string> args{
            "--port",    "0",         "--discovery-port", std::to_string(discoveryPort_),
            "--address", "127.0.0.1", "--quality",        "hd720"};
        args.insert(args.end(), extra.begin(), extra.end());
        auto merged = env_;
        merged.insert(env.begin(), env.end());
        for (auto& [k, v] : env)
            merged[k] = v;
        return std::make_unique<ChildProcess>(TAVLO_PHONE_BINARY, args, merged);
    }

    // Discovery of these receivers reaches only 127.0.0.1, on this test's own port.
    std::unique_ptr<ChildProcess> receiver(std::vector<std::string> extra) {
        std::vector<std::string> args{"--discovery-port", std::to_string(discoveryPort_), "--only",
                                      "127.0.0.1"};
        args.insert(args.end(), extra.begin(), extra.end());
        return std::make_unique<ChildProcess>(TAVLO_RECEIVER_BINARY, args, env_);
    }

    // A program run inside a network namespace, with this machine's folders.
    std::unique_ptr<ChildProcess> inside(const std::string& ns, const char* program,
                                         std::vector<std::string> args) {
        args.insert(args.begin(), {"netns", "exec", ns, program});
        return std::make_unique<ChildProcess>("/usr/sbin/ip", args, env_);
    }

    static std::string linkOf(ChildProcess& phone) {
        auto line = phone.waitForLine("connection link: ", 10);
        return line ? line->substr(line->find("tvl://")) : "";
    }

    // What a video application would see now: a snapshot through the camera's source stream.
    Snapshot view() {
        auto path = (root_ / "view.png").string();
        ChildProcess viewer(TAVLO_CAMERA_VIEW_BINARY, {"--seconds", "1", "--snapshot", path}, env_);
        EXPECT_EQ(viewer.wait(20), 0) << viewer.output();
        return loadPng(path);
    }

    fs::path root_;
    std::map<std::string, std::string> env_;
    uint16_t discoveryPort_ = 0;
    std::unique_ptr<ChildProcess> camera_;
};

TEST_F(EndToEnd, LinkStreamsThePhoneIntoTheCamera) {
    auto p = phone({});
    std::string link = linkOf(*p);
    ASSERT_FALSE(link.empty()) << p->output();
    auto r = receiver({"--link", link});

    ASSERT_TRUE(r->waitForLine("event: streaming 1280x720 at 30 fps, rotation 0", 20)) << r->output();
    // Health every 2 s once video flows.
    ASSERT_TRUE(r->waitForLine("event: health", 10, 1)) << r->output();
    EXPECT_TRUE(p->waitForLine("Connection is healthy", 15)) << p->output();

    Snapshot s = view();
    ASSERT_EQ(s.width, 1920);
    ASSERT_EQ(s.height, 1080);
    // The pattern, upright and filling the frame: red, green, blue and yellow corners.
    EXPECT_TRUE(near(s.bgr(100, 200), red));
    EXPECT_TRUE(near(s.bgr(1820, 200), green));
    EXPECT_TRUE(near(s.bgr(100, 1000), blue));
    EXPECT_TRUE(near(s.bgr(1820, 1000), yellow));
    // And its capture time, seconds ago at most.
    auto captured = TimeStrip::read(s.bgra.data(), s.stride, 0, 0, s.width, wallClockNow());
    ASSERT_TRUE(captured);
    EXPECT_LT(wallClockNow() - *captured, 10);
}

TEST_F(EndToEnd, RotatedPhoneGivesAPortraitPictureWithBlackBars) {
    auto p = phone({"--rotation", "90"});
    auto r = receiver({"--link", linkOf(*p)});
    ASSERT_TRUE(r->waitForLine("rotation 90", 20)) << r->output();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Snapshot s = view();
    ASSERT_EQ(s.width, 1920);
    EXPECT_TRUE(near(s.bgr(200, 540), black, 10));
    EXPECT_TRUE(near(s.bgr(1720, 540), black, 10));
    // Turned clockwise, the top-left red corner is now at the top right of the picture.
    EXPECT_TRUE(near(s.bgr(1920 / 2 + 200, 100), red)) << "at the top right of the portrait picture";
    EXPECT_TRUE(near(s.bgr(1920 / 2 - 200, 100), blue));
}

TEST_F(EndToEnd, AnotherTokenIsRefusedWithTheWrongKeyText) {
    auto p = phone({});
    auto link = ManualLink::parse(linkOf(*p));
    ASSERT_TRUE(link);
    Bytes other = link->token;
    other[0] ^= 0xFF;
    auto r = receiver({"--link", ManualLink::text(link->ip, link->port, other)});
    ASSERT_TRUE(r->waitForLine("disconnected: This phone did not accept the key. Scan its code again.", 15))
        << r->output();
    // It keeps trying, once a second.
    EXPECT_TRUE(r->waitForLine("disconnected: This phone did not accept the key.", 10, 2)) << r->output();
}

TEST_F(EndToEnd, PhoneKilledMidStreamIsReportedAndRecovered) {
    auto p = phone({});
    std::string link = linkOf(*p);
    auto parsed = ManualLink::parse(link);
    ASSERT_TRUE(parsed);
    auto r = receiver({"--link", link});
    ASSERT_TRUE(r->waitForLine("event: streaming", 20)) << r->output();

    p->kill();
    ASSERT_TRUE(r->waitForLine("event: disconnected:", 15)) << r->output();

    // The phone comes back on the same port with the same token (kept in its file).
    auto back = phone({"--port", std::to_string(parsed->port)});
    EXPECT_EQ(linkOf(*back), link);
    EXPECT_TRUE(r->waitForLine("event: streaming", 20, 1)) << r->output();
}

TEST_F(EndToEnd, SavedPhoneIsFoundByItsTokenAndItsNameLearned) {
    auto p = phone({"--name", "Test Phone"});
    auto link = ManualLink::parse(linkOf(*p));
    ASSERT_TRUE(link);
    // No address given: the receiver looks for the phone of this token and connects when it answers.
    auto r = receiver({"--watch", Hex::encode(link->token)});
    ASSERT_TRUE(r->waitForLine("found: Test Phone at 127.0.0.1:" + std::to_string(link->port), 20))
        << r->output();
    ASSERT_TRUE(r->waitForLine("event: streaming", 20)) << r->output();
    // Once streaming, the identifier asks the phone for its name: an answer without a stream port.
    EXPECT_TRUE(r->waitForLine("found: Test Phone at 127.0.0.1:0", 20)) << r->output();
}

// This phone's camera always runs, so it answers a wake request at once with its stream port.
TEST_F(EndToEnd, WakeFindsThePhoneAndConnects) {
    auto p = phone({"--name", "Wake Phone"});
    auto link = ManualLink::parse(linkOf(*p));
    ASSERT_TRUE(link);
    auto r = receiver({"--wake", Hex::encode(link->token)});
    std::string found = "found: Wake Phone at 127.0.0.1:" + std::to_string(link->port);
    ASSERT_TRUE(r->waitForLine(found, 20)) << r->output();
    EXPECT_TRUE(r->waitForLine("event: streaming", 20)) << r->output();
}

TEST_F(EndToEnd, PairingCodeScannedByThePhoneConnects) {
    auto p = phone({});
    ASSERT_TRUE(p->waitForLine("connection link: ", 10));
    auto r = receiver({"--pair"});
    auto code = r->waitForLine("pairing code: ", 10);
    ASSERT_TRUE(code) << r->output();
    p->writeLine(code->substr(code->find("tvl-pair://")));
    ASSERT_TRUE(p->waitForLine("pairing code armed", 5)) << p->output();
    ASSERT_TRUE(r->waitForLine("paired: a phone at 127.0.0.1", 20)) << r->output();
    EXPECT_TRUE(r->waitForLine("event: streaming", 20)) << r->output();
}

// Pairing as it happens on a real network: the phone and the computer in two network namespaces joined by
// one bridge, discovery on its fixed port 5961, the receiver sweeping its own interface's subnet.
TEST_F(EndToEnd, PairingCodeAcrossABridgeOnTheDiscoveryPort) {
    if (auto why = test::NetworkNamespaces::unavailable())
        GTEST_SKIP() << *why;
    test::NetworkNamespaces namespaces;
    std::string hub = namespaces.add(), phoneSide = namespaces.add(), computerSide = namespaces.add();
    test::NetworkNamespaces::ip(hub, {"link", "add", "br0", "type", "bridge"});
    test::NetworkNamespaces::ip(hub, {"link", "set", "br0", "up"});
    int n = 0;
    for (auto [ns, address] :
         {std::pair{phoneSide, "10.77.0.1/24"}, std::pair{computerSide, "10.77.0.2/24"}}) {
        std::string port = "port" + std::to_string(n++);
        test::NetworkNamespaces::ip(
            hub, {"link", "add", port, "type", "veth", "peer", "name", "eth0", "netns", ns});
        test::NetworkNamespaces::ip(hub, {"link", "set", port, "master", "br0", "up"});
        test::NetworkNamespaces::ip(ns, {"addr", "add", address, "dev", "eth0"});
        test::NetworkNamespaces::ip(ns, {"link", "set", "eth0", "up"});
    }
    auto p = inside(phoneSide, TAVLO_PHONE_BINARY, {"--port", "0", "--quality", "hd720"});
    auto link = p->waitForLine("connection link: tvl://10.77.0.1:", 10);
    ASSERT_TRUE(link) << p->output();
    auto r = inside(computerSide, TAVLO_RECEIVER_BINARY, {"--pair"});
    auto code = r->waitForLine("pairing code: ", 10);
    ASSERT_TRUE(code) << r->output();
    p->writeLine(code->substr(code->find("tvl-pair://")));
    ASSERT_TRUE(r->waitForLine("paired: a phone at 10.77.0.1:", 20)) << r->output() << p->output();
    EXPECT_TRUE(r->waitForLine("event: streaming 1280x720", 20)) << r->output();
    EXPECT_TRUE(p->waitForLine("Connection is healthy", 15)) << p->output();
}

// A saved phone that comes back at another address is found there by the engine's finder and connected
// to again, as happens when a phone rejoins Wi-Fi and gets a new lease.
TEST_F(EndToEnd, PhoneRestartedAtANewAddressIsFoundAgain) {
    if (auto why = test::NetworkNamespaces::unavailable())
        GTEST_SKIP() << *why;
    test::NetworkNamespaces namespaces;
    std::string phoneSide = namespaces.add(), computerSide = namespaces.add();
    test::NetworkNamespaces::ip(
        phoneSide, {"link", "add", "eth0", "type", "veth", "peer", "name", "eth0", "netns", computerSide});
    test::NetworkNamespaces::ip(phoneSide, {"addr", "add", "10.78.0.1/24", "dev", "eth0"});
    test::NetworkNamespaces::ip(computerSide, {"addr", "add", "10.78.0.2/24", "dev", "eth0"});
    test::NetworkNamespaces::ip(phoneSide, {"link", "set", "eth0", "up"});
    test::NetworkNamespaces::ip(computerSide, {"link", "set", "eth0", "up"});
    auto p = inside(phoneSide, TAVLO_PHONE_BINARY, {"--port", "0", "--quality", "hd720"});
    auto link = ManualLink::parse(linkOf(*p));
    ASSERT_TRUE(link) << p->output();
    auto r = inside(computerSide, TAVLO_RECEIVER_BINARY, {"--watch", Hex::encode(link->token)});
    ASSERT_TRUE(r->waitForLine("event: streaming", 20)) << r->output();

    p->kill();
    ASSERT_TRUE(r->waitForLine("event: disconnected:", 15)) << r->output();
    test::NetworkNamespaces::ip(phoneSide, {"addr", "flush", "dev", "eth0"});
    test::NetworkNamespaces::ip(phoneSide, {"addr", "add", "10.78.0.3/24", "dev", "eth0"});
    auto back =
        inside(phoneSide, TAVLO_PHONE_BINARY, {"--port", std::to_string(link->port), "--quality", "hd720"});
    ASSERT_TRUE(back->waitForLine("connection link: tvl://10.78.0.3:", 10)) << back->output();
    EXPECT_TRUE(r->waitForLine("found: ", 30, 1)) << r->output();
    EXPECT_TRUE(r->waitForLine("10.78.0.3:" + std::to_string(link->port), 30)) << r->output();
    EXPECT_TRUE(r->waitForLine("event: streaming", 30, 1)) << r->output() << back->output();
}

} // namespace
} // namespace tavlo
