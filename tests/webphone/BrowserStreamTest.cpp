#include "Browser.h"
#include "SecretServiceSession.h"
#include "TavloCore/Clock.h"
#include "TavloCore/net/TCPListener.h"
#include "TavloCore/video/TimeStrip.h"
#include "app/webphone/WebCertificate.h"
#include "camera-extension/client/ObjectClient.h"
#include "camera-extension/client/ViewerFrame.h"
#include "camera-extension/interface/ObjectSelector.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace tavlo {
namespace {

namespace fs = std::filesystem;
using test::Browser;
using test::ChildProcess;

// What a video application sees of "Phone Webcam": the camera service's source stream.
class Viewer {
public:
    explicit Viewer(const std::string& socket) : client_(socket) {}

    bool start() {
        if (!client_.connect())
            return false;
        for (uint32_t device : list(ObjectSelector::systemObject, ObjectSelector::devices)) {
            auto name = client_.propertyData(device, ObjectSelector::name);
            if (!name || std::string(name->begin(), name->end()) != "Phone Webcam")
                continue;
            auto streams = list(device, ObjectSelector::streams);
            return !streams.empty() && client_.startStream(device, streams.front());
        }
        return false;
    }

    // The pattern pictures (by the index their time strip carries) seen within `seconds`; stops early
    // once `enough` were seen.
    std::set<int64_t> pictures(double seconds, size_t enough = SIZE_MAX) {
        std::set<int64_t> seen;
        const double until = monotonicNow() + seconds;
        while (monotonicNow() < until && seen.size() < enough) {
            auto frame = client_.nextFrame(0.5);
            if (!frame)
                continue;
            auto time = TimeStrip::readLuma(frame->plane(0), frame->planeStride(0), 0, 0, frame->width(), 0);
            frame->release();
            if (time && *time > 0 && *time < 1)
                seen.insert(std::llround(*time * 1e4));
        }
        return seen;
    }

    // Waits for the idle picture (no strip), the sign that no phone's pictures arrive.
    bool idle(double seconds) {
        const double until = monotonicNow() + seconds;
        while (monotonicNow() < until) {
            auto frame = client_.nextFrame(0.5);
            if (!frame)
                continue;
            auto time = TimeStrip::readLuma(frame->plane(0), frame->planeStride(0), 0, 0, frame->width(), 0);
            frame->release();
            if (!time || std::llround(*time * 1e4) == 0)
                return true;
        }
        return false;
    }

private:
    std::vector<uint32_t> list(uint32_t object, uint32_t selector) {
        std::vector<uint32_t> out;
        if (auto data = client_.propertyData(object, selector))
            for (size_t i = 0; i + 4 <= data->size(); i += 4)
                out.push_back(BigEndian::read32(data->data() + i));
        return out;
    }
    ObjectClient client_;
};

// The whole product through a real browser: tavlo --headless with its gateway, the camera service, a
// private Secret Service, and chromium opening the link tavlo prints.
class BrowserStream : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto reason = Browser::unavailable())
            GTEST_SKIP() << *reason;
        if (auto reason = test::SecretServiceSession::unavailable())
            GTEST_SKIP() << *reason;
        test::SecretServiceSession::shared();
        root_ = fs::temp_directory_path() / ("tavlo-browser-" + std::to_string(getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "run");
        fs::create_directories(root_ / "config" / "tavlo");
        fs::permissions(root_ / "run", fs::perms::owner_all);
        uint16_t port;
        {
            TCPListener probe(0);
            port = probe.port();
        }
        std::ofstream(root_ / "config" / "tavlo" / "tavlo.conf")
            << "[webphone]\naddress=127.0.0.1\nport=" << port << "\n";
        env_ = {{"TAVLO_RUNTIME_DIR", (root_ / "run").string()},
                {"XDG_RUNTIME_DIR", (root_ / "run").string()},
                {"XDG_CONFIG_HOME", (root_ / "config").string()}};
        camera_ = std::make_unique<ChildProcess>(TAVLO_CAMERA_BINARY, std::vector<std::string>{}, env_);
        socket_ = (root_ / "run" / "tavlo" / "camera").string();
        for (int i = 0; i < 100 && !fs::exists(socket_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(fs::exists(socket_)) << camera_->output();
        test::writeY4m((root_ / "camera.y4m").string(), 1280, 720, 30, 60);
    }

    void TearDown() override {
        browser_.reset();
        tavlo_.reset();
        camera_.reset();
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // Starts tavlo --headless, keeping the phones it pairs with (the restart below relies on it); the
    // link it prints.
    std::string startTavlo() {
        tavlo_ = std::make_unique<ChildProcess>(TAVLO_BINARY,
                                                std::vector<std::string>{"--headless", "--remember"}, env_);
        auto line = tavlo_->waitForLine("https://", 20);
        // Every line of a headless run starts with the time: the link is the rest of it.
        return line ? line->substr(line->find("https://")) : std::string();
    }

    std::string pin() {
        std::ifstream in(root_ / "config" / "tavlo" / "webphone" / "cert.pem");
        std::stringstream text;
        text << in.rdbuf();
        return WebCertificate::publicKeyPin(text.str());
    }

    fs::path root_;
    std::map<std::string, std::string> env_;
    std::string socket_;
    std::unique_ptr<ChildProcess> camera_, tavlo_;
    std::unique_ptr<Browser> browser_;
};

TEST_F(BrowserStream, StreamsFromTheLinkIntoPhoneWebcamAndComesBackAfterReloadAndRestart) {
    std::string link = startTavlo();
    ASSERT_EQ(link.rfind("https://127.0.0.1:", 0), 0u) << tavlo_->output();
    ASSERT_NE(link.find("/#"), std::string::npos);
    browser_ =
        std::make_unique<Browser>((root_ / "profile").string(), (root_ / "camera.y4m").string(), pin(), env_);
    browser_->open(link);

    // The picture appears with no tap: the pattern's own pictures, moving, in "Phone Webcam".
    ASSERT_TRUE(tavlo_->waitForLine("live: yes", 30))
        << tavlo_->output() << browser_->evaluate("document.body.innerText");
    Viewer viewer(socket_);
    ASSERT_TRUE(viewer.start());
    EXPECT_GE(viewer.pictures(5, 15).size(), 15u) << tavlo_->output();

    // Health at both ends: the computer's line and the page's own figures.
    // A healthy stream; where this computer has no loopback camera for video applications, the line
    // says so at the warning level instead.
    const std::string printed = tavlo_->output();
    const size_t cameraLine = printed.rfind("camera: ");
    const std::string camera =
        cameraLine == std::string::npos ? "unknown" : printed.substr(cameraLine + 8, 9);
    const bool cameraUp = camera.starts_with("installed") || camera.starts_with("unknown");
    EXPECT_TRUE(tavlo_->waitForLine(cameraUp
                                        ? "health: 1 Connection is healthy"
                                        : "health: 2 Connected, but video apps cannot see the camera yet.",
                                    15))
        << tavlo_->output();
    EXPECT_EQ(browser_->waitFor("document.getElementById('health').dataset.level", "1", 15), "1");
    EXPECT_EQ(
        browser_->waitFor("window.tavlo.lastStats.mbps > 0 && window.tavlo.lastStats.fps > 0", "true", 15),
        "true");

    // A reload comes back with the saved token, no code needed.
    browser_->reload();
    EXPECT_EQ(browser_->waitFor("window.tavlo.state", "streaming", 20), "streaming");
    EXPECT_EQ(browser_->evaluate("location.hash"), "");
    EXPECT_GE(viewer.pictures(8, 10).size(), 10u) << tavlo_->output();

    // The gateway restarts under the streaming page: pictures flow again within 5 s.
    // A generous grace: under the sanitizers the leak check at exit alone takes seconds.
    EXPECT_EQ(tavlo_->stop(20), 0) << tavlo_->output();
    ASSERT_TRUE(viewer.idle(5));
    ASSERT_FALSE(startTavlo().empty());
    const double back = monotonicNow();
    auto seen = viewer.pictures(10, 3);
    EXPECT_GE(seen.size(), 3u) << tavlo_->output();
    EXPECT_LE(monotonicNow() - back, 5.0) << tavlo_->output();
}

} // namespace
} // namespace tavlo
