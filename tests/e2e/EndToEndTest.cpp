#include "TavloCore/Clock.h"
#include "TavloCore/Crypto/Hex.h"
#include "TavloCore/net/TCPListener.h"
#include "TavloCore/net/UDPSocket.h"
#include "TavloCore/pairing/ManualLink.h"
#include "TavloCore/receiver/PictureRenderer.h"
#include "TavloCore/video/TimeStrip.h"
#include "camera-extension/client/ObjectClient.h"
#include "camera-extension/client/ObjectList.h"
#include "camera-extension/client/ViewerFrame.h"
#include "camera-extension/interface/ObjectSelector.h"
#include "pairing/NetworkNamespaces.h"
#include "support/ChildProcess.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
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
    EXPECT_TRUE(p->waitForLine("(healthy)", 15)) << p->output();

    // The phone tells its share of the delay once a second; the computer adds its own. On loopback
    // the sum is well under a second and more than the computer's part alone (the phone's encoder
    // and the transfer take time too).
    std::optional<std::string> delayLine = r->waitForLine("event: delay ", 10);
    ASSERT_TRUE(delayLine) << r->output();
    double delay = 0, phoneMs = -1, transfer = -1, computer = -1;
    ASSERT_EQ(std::sscanf(delayLine->c_str() + delayLine->find("event: delay "),
                          "event: delay %lf ms (phone %lf ms, transfer %lf ms, computer %lf ms)", &delay,
                          &phoneMs, &transfer, &computer),
              4)
        << *delayLine;
    EXPECT_GT(computer, 0) << *delayLine;
    EXPECT_GT(phoneMs, 0) << *delayLine;
    EXPECT_GT(transfer, 0) << *delayLine;
    EXPECT_GT(delay, computer) << *delayLine;
    EXPECT_NEAR(delay, phoneMs + transfer + computer, 0.2) << *delayLine;
    EXPECT_LT(delay, 1000) << *delayLine;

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

// With the stage trace on, every process stamps the frames it handles; one frame's stamps, joined by its
// presentation time (and, for the viewer, by its time strip), run in the order the frame travels.
TEST_F(EndToEnd, StageTracesFollowEachFrameThroughTheFourProcessesInOrder) {
    auto traces = root_ / "traces";
    fs::create_directories(traces);
    env_["TAVLO_STAGE_TRACE"] = traces.string();
    camera_ = std::make_unique<ChildProcess>(TAVLO_CAMERA_BINARY, std::vector<std::string>{}, env_);
    auto socket = root_ / "run" / "tavlo" / "camera";
    for (int i = 0; i < 100 && !ObjectClient(socket.string()).connect(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto p = phone({});
    auto r = receiver({"--link", linkOf(*p)});
    ASSERT_TRUE(r->waitForLine("event: streaming 1280x720 at 30 fps, rotation 0", 20)) << r->output();
    ChildProcess viewer(TAVLO_CAMERA_VIEW_BINARY, {"--seconds", "1", "--phone"}, env_);
    ASSERT_EQ(viewer.wait(20), 0) << viewer.output();

    std::map<std::string, std::map<int64_t, int64_t>> marks;
    std::set<std::string> programs;
    for (auto& entry : fs::directory_iterator(traces)) {
        std::string name = entry.path().filename().string();
        programs.insert(name.substr(0, name.rfind('-')));
        std::ifstream in(entry.path());
        std::string stage;
        long long key, ns;
        while (in >> stage >> key >> ns)
            marks[stage].emplace(key, ns);
    }
    EXPECT_EQ(programs,
              (std::set<std::string>{"tavlo-camera", "tavlo-camera-view", "tavlo-phone", "tavlo-receiver"}));
    std::map<int64_t, int64_t> ptsAtCapture;
    for (auto [pts, ns] : marks["capture"])
        ptsAtCapture[ns] = pts;
    std::map<int64_t, int64_t> shownByPts;
    for (auto [strip, ns] : marks["strip"])
        if (marks["shown"].count(strip) && ptsAtCapture.count(ns))
            shownByPts[ptsAtCapture[ns]] = marks["shown"][strip];
    // The receiver may read a record whole before the phone's write returns: "sent" is only after "sealed".
    const std::vector<std::string> order{"capture",  "drawn",    "encoded",    "sealed",
                                         "received", "opened",   "decoded",    "rendered",
                                         "enqueued", "consumed", "republished"};
    size_t followed = 0;
    for (auto [pts, shown] : shownByPts) {
        int64_t previous = 0;
        for (const std::string& stage : order) {
            ASSERT_TRUE(marks[stage].count(pts)) << stage << " of the frame " << pts;
            EXPECT_GE(marks[stage][pts], previous) << stage << " of the frame " << pts;
            previous = marks[stage][pts];
        }
        EXPECT_GE(shown, previous) << "the frame " << pts;
        ASSERT_TRUE(marks["sent"].count(pts)) << "the frame " << pts;
        EXPECT_GE(marks["sent"][pts], marks["sealed"][pts]) << "the frame " << pts;
        EXPECT_LT(shown - marks["capture"][pts], 1'000'000'000) << "the frame " << pts;
        ++followed;
    }
    EXPECT_GE(followed, 10u) << "a second of the viewer's pictures, joined to the phone's";
}

// A phone whose encoder sends B-frames, their reorder depth unstated: the stream stays healthy and the
// camera shows the phone's latest pictures.
TEST_F(EndToEnd, ABFrameStreamReachesTheCamera) {
    auto p = phone({"--test-b-frames", "2"});
    auto r = receiver({"--link", linkOf(*p)});
    ASSERT_TRUE(r->waitForLine("event: streaming 1280x720 at 30 fps, rotation 0", 20)) << r->output();
    EXPECT_TRUE(p->waitForLine("(healthy)", 15)) << p->output();
    Snapshot s = view();
    ASSERT_EQ(s.width, 1920);
    EXPECT_TRUE(near(s.bgr(100, 200), red));
    EXPECT_TRUE(near(s.bgr(1820, 1000), yellow));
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
    EXPECT_TRUE(p->waitForLine("(healthy)", 15)) << p->output();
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

// The camera's pictures as a video application gets them, watched in this process: which of them are
// the phone's (the test pattern's corners) and which the idle picture.
class CameraWatcher {
public:
    explicit CameraWatcher(const std::string& socket) : client_(socket) {
        for (int i = 0; i < 100 && !started_; ++i) {
            CameraIds ids;
            for (uint32_t device :
                 ObjectList::read(client_, ObjectSelector::systemObject, ObjectSelector::devices))
                for (uint32_t stream : ObjectList::read(client_, device, ObjectSelector::streams)) {
                    ids.device = device;
                    ids.source = ids.source ? ids.source : stream;
                }
            started_ = ids.device && client_.startStream(ids.device, ids.source);
            if (!started_)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    bool started() const { return started_; }

    // Whether a frame shows the test pattern upright in the whole frame: its red top-left and yellow
    // bottom-right corners (BT.709 video-range samples).
    static bool isPattern(const ViewerFrame& frame) {
        auto tl = frame.sample(200, 200), br = frame.sample(1720, 900);
        return std::abs(tl.y - 63) < 20 && std::abs(tl.cr - 240) < 20 && std::abs(br.y - 219) < 20 &&
               std::abs(br.cb - 16) < 20;
    }

    // Seconds until a frame of the pattern arrives, or none within `timeout`.
    std::optional<double> untilPattern(double timeout) {
        double start = monotonicNow();
        while (monotonicNow() - start < timeout) {
            auto frame = client_.nextFrame(0.2);
            if (frame && isPattern(*frame))
                return monotonicNow() - start;
        }
        return std::nullopt;
    }

private:
    struct CameraIds {
        uint32_t device = 0, source = 0;
    };
    ObjectClient client_;
    bool started_ = false;
};

// Health lines of the receiver: "event: health L (REASON) M Mbit/s F fps".
struct HealthLine {
    int level = 0;
    std::string reason;
    double fps = 0;
};
std::vector<HealthLine> healthLines(const std::string& output) {
    std::vector<HealthLine> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        auto at = line.find("event: health ");
        if (at == std::string::npos)
            continue;
        HealthLine h;
        char reason[64] = {0};
        double mbps = 0;
        if (std::sscanf(line.c_str() + at, "event: health %d (%63[^)]) %lf Mbit/s %lf fps", &h.level, reason,
                        &mbps, &h.fps) == 4 ||
            std::sscanf(line.c_str() + at, "event: health %d () %lf Mbit/s %lf fps", &h.level, &mbps,
                        &h.fps) == 3) {
            h.reason = reason;
            lines.push_back(h);
        }
    }
    return lines;
}

// A stream that waits on a stopped camera service falls to a frame every 2 s; a sanitized phone on a
// busy machine may miss a few of its 30 frames a second for reasons of its own.
constexpr double minimumFps = 20;

// Within 3 s of the new service, its viewers see the phone again, not the idle picture.
TEST_F(EndToEnd, ACameraServiceStartedAgainGetsThePictures) {
    auto p = phone({"--quality", "automatic"});
    auto r = receiver({"--link", linkOf(*p)});
    ASSERT_TRUE(r->waitForLine("event: streaming", 20)) << r->output();
    std::string socket = (root_ / "run" / "tavlo" / "camera").string();
    {
        CameraWatcher before(socket);
        ASSERT_TRUE(before.started());
        ASSERT_TRUE(before.untilPattern(10)) << "the phone's pictures reach the camera";
    }

    camera_->kill(); // a crash: no goodbye on the socket
    camera_ = std::make_unique<ChildProcess>(TAVLO_CAMERA_BINARY, std::vector<std::string>{}, env_);
    CameraWatcher after(socket);
    ASSERT_TRUE(after.started()) << camera_->output();
    // From the moment the new service answers: its own start-up (slow under a sanitizer on a loaded
    // machine) is not the receiver's delay.
    double restarted = monotonicNow();
    auto seconds = after.untilPattern(10);
    ASSERT_TRUE(seconds) << "never the phone's pictures again: " << r->output();
    EXPECT_LT(monotonicNow() - restarted, 3.0) << "the receiver attached to the new service late";
    EXPECT_EQ(p->countLines("connection ended"), 0u) << p->output();
}

TEST_F(EndToEnd, AStoppedCameraServiceCostsTheStreamNothing) {
    auto p = phone({"--quality", "automatic"});
    auto r = receiver({"--link", linkOf(*p)});
    ASSERT_TRUE(r->waitForLine("event: streaming", 20)) << r->output();
    std::string socket = (root_ / "run" / "tavlo" / "camera").string();
    auto viewer = std::make_unique<CameraWatcher>(socket);
    ASSERT_TRUE(viewer->untilPattern(10));
    size_t before = healthLines(r->output()).size();

    ASSERT_EQ(::kill(camera_->pid(), SIGSTOP), 0);
    std::this_thread::sleep_for(std::chrono::seconds(10));
    auto during = healthLines(r->output());
    ASSERT_EQ(::kill(camera_->pid(), SIGCONT), 0);

    ASSERT_GE(during.size(), before + 4) << "a health report every 2 s: " << r->output();
    for (size_t i = before + 1; i < during.size(); ++i) {
        // The first report may still count the seconds before the stop.
        EXPECT_GE(during[i].fps, minimumFps) << "decoded frames per second while the camera was stopped";
        EXPECT_NE(during[i].reason, "decode") << r->output();
    }
    EXPECT_EQ(p->countLines("connection ended"), 0u) << "the phone kept its connection: " << p->output();
    EXPECT_EQ(r->countLines("event: disconnected"), 0u) << r->output();
    // And once it runs again, the pictures reach video applications again.
    EXPECT_TRUE(viewer->untilPattern(10)) << r->output();
}

// The same with the service already stopped when the phone connects: every look for the camera (at
// connect time, then every 2 s from the frame path) meets a service that never answers.
TEST_F(EndToEnd, AStoppedCameraServiceAtConnectCostsTheStreamNothing) {
    ASSERT_EQ(::kill(camera_->pid(), SIGSTOP), 0);
    auto p = phone({"--quality", "automatic"});
    auto r = receiver({"--link", linkOf(*p)});
    ASSERT_TRUE(r->waitForLine("event: streaming", 20)) << r->output();
    ASSERT_TRUE(r->waitForLine("event: health", 10)) << r->output();
    std::this_thread::sleep_for(std::chrono::seconds(9));
    auto during = healthLines(r->output());
    ASSERT_EQ(::kill(camera_->pid(), SIGCONT), 0);

    ASSERT_GE(during.size(), 4u) << r->output();
    for (size_t i = 1; i < during.size(); ++i) {
        EXPECT_GE(during[i].fps, minimumFps) << "decoded frames per second while the camera was stopped";
        EXPECT_NE(during[i].reason, "decode") << r->output();
    }
    EXPECT_EQ(p->countLines("connection ended"), 0u) << "the phone kept its connection: " << p->output();
    EXPECT_EQ(r->countLines("event: disconnected"), 0u) << r->output();
    CameraWatcher viewer((root_ / "run" / "tavlo" / "camera").string());
    EXPECT_TRUE(viewer.untilPattern(10)) << r->output();
}

// The pattern's corner colours in BT.709 video range.
struct Corner {
    const char* name;
    int y, cb, cr;
};
constexpr Corner redCorner{"red", 63, 102, 240}, greenCorner{"green", 173, 42, 26},
    blueCorner{"blue", 32, 240, 118}, yellowCorner{"yellow", 219, 16, 138};

struct PictureCase {
    const char* quality;
    int rotation;
    int width, height; // of the phone's pictures
};

void PrintTo(const PictureCase& c, std::ostream* out) {
    *out << c.quality << " " << c.width << "x" << c.height << " turned " << c.rotation;
}

class PicturesReachTheCamera : public EndToEnd, public ::testing::WithParamInterface<PictureCase> {};

// The pattern's colours and orientation as a video application receives them from the camera, for
// every picture size and rotation: each corner where the turn puts it, black bars beside a portrait.
TEST_P(PicturesReachTheCamera, WithTheirColoursAndOrientation) {
    const PictureCase c = GetParam();
    auto p = phone({"--quality", c.quality, "--rotation", std::to_string(c.rotation)});
    auto r = receiver({"--link", linkOf(*p)});
    ASSERT_TRUE(
        r->waitForLine("event: streaming " + std::to_string(c.width) + "x" + std::to_string(c.height), 30))
        << r->output();
    auto placement = PictureRenderer::placement(c.width, c.height, c.rotation, 1920, 1080);
    // Upright corners: top-left, top-right, bottom-left, bottom-right; each quarter turn clockwise moves
    // top-left to top-right, top-right to bottom-right, and so on.
    std::array<Corner, 4> upright{redCorner, greenCorner, blueCorner, yellowCorner};
    std::array<int, 4> clockwise{1, 3, 0, 2}; // where each corner goes after one quarter turn
    std::array<Corner, 4> shown = upright;
    for (int turn = 0; turn < c.rotation / 90; ++turn) {
        std::array<Corner, 4> next{};
        for (int i = 0; i < 4; ++i)
            next[size_t(clockwise[size_t(i)])] = shown[size_t(i)];
        shown = next;
    }
    const std::array<std::pair<double, double>, 4> at{
        {{0.12, 0.12}, {0.88, 0.12}, {0.12, 0.88}, {0.88, 0.88}}};
    std::string socket = (root_ / "run" / "tavlo" / "camera").string();
    ObjectClient client(socket);
    uint32_t device = ObjectList::read(client, ObjectSelector::systemObject, ObjectSelector::devices).at(0);
    uint32_t source = ObjectList::read(client, device, ObjectSelector::streams).at(0);
    ASSERT_TRUE(client.startStream(device, source));
    std::string last;
    bool matched = false;
    double deadline = monotonicNow() + 20;
    while (!matched && monotonicNow() < deadline) {
        auto frame = client.nextFrame(0.5);
        if (!frame)
            continue;
        matched = true;
        std::ostringstream seen;
        for (size_t i = 0; i < 4; ++i) {
            int x = placement.x + int(at[i].first * placement.width);
            int y = placement.y + int(at[i].second * placement.height);
            auto s = frame->sample(x, y);
            bool ok = std::abs(s.y - shown[i].y) < 24 && std::abs(s.cb - shown[i].cb) < 24 &&
                      std::abs(s.cr - shown[i].cr) < 24;
            seen << shown[i].name << " at (" << x << ", " << y << "): " << int(s.y) << " " << int(s.cb) << " "
                 << int(s.cr) << (ok ? "" : " WRONG") << "; ";
            matched = matched && ok;
        }
        if (placement.x > 0) {
            // Black bars, video range.
            for (int x : {placement.x / 2, 1920 - placement.x / 2}) {
                auto s = frame->sample(x, 540);
                bool ok = s.y <= 20 && std::abs(s.cb - 128) < 6 && std::abs(s.cr - 128) < 6;
                seen << "bar at " << x << (ok ? "" : " WRONG") << "; ";
                matched = matched && ok;
            }
        }
        last = seen.str();
    }
    EXPECT_TRUE(matched) << last;
}

INSTANTIATE_TEST_SUITE_P(
    SizesAndTurns, PicturesReachTheCamera,
    ::testing::Values(PictureCase{"hd720", 0, 1280, 720}, PictureCase{"automatic", 0, 1920, 1080},
                      PictureCase{"uhd4k", 0, 3840, 2160}, PictureCase{"automatic", 90, 1920, 1080},
                      PictureCase{"automatic", 180, 1920, 1080}, PictureCase{"automatic", 270, 1920, 1080}),
    [](const auto& info) {
        return std::string(info.param.quality) + "_" + std::to_string(info.param.rotation);
    });

} // namespace
} // namespace tavlo
