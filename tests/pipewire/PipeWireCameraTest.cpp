// "Phone Webcam" as a PipeWire camera, against real daemons: a private D-Bus session, PipeWire and
// WirePlumber started by each test, the camera service as a real process, and GStreamer's pipewiresrc
// as the video application.
#include "PipeWireSession.h"
#include "TavloCore/Clock.h"
#include "TavloCore/net/UDPSocket.h"
#include "VideoReader.h"
#include "app/installer/LinuxCameraSystem.h"
#include "app/model/CameraPreview.h"
#include "app/model/CameraUse.h"
#include "camera-extension/client/ObjectClient.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <fstream>
#include <sstream>
#include <thread>

namespace tavlo::test {
namespace {

namespace fs = std::filesystem;
using Layout = VideoReader::Layout;

constexpr Rgb red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, yellow{255, 255, 0};

bool showsPattern(const VideoReader::Frame& frame) {
    return near(frame.rgb[0], red, 50) && near(frame.rgb[1], green, 50) && near(frame.rgb[2], blue, 50) &&
           near(frame.rgb[3], yellow, 50);
}

// The value at `keys` inside `value`'s objects.
QJsonValue at(const QJsonValue& value, std::initializer_list<const char*> keys) {
    QJsonValue here = value;
    for (const char* key : keys)
        here = here.toObject().value(key);
    return here;
}

// The node's entry in `pw-dump`'s answer, when it is there.
std::optional<QJsonObject> cameraNode(const std::string& dump) {
    for (const QJsonValue& object : QJsonDocument::fromJson(QByteArray::fromStdString(dump)).array()) {
        QJsonObject entry = object.toObject();
        if (entry.value("type").toString() == "PipeWire:Interface:Node" &&
            at(entry, {"info", "props", "node.name"}).toString() == "tavlo_phone_webcam")
            return entry;
    }
    return std::nullopt;
}

class PipeWireCamera : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto reason = PipeWireSession::missing())
            GTEST_SKIP() << *reason;
        ASSERT_TRUE(session.start()) << session.output();
    }

    std::unique_ptr<ChildProcess> startCamera(std::vector<std::string> arguments = {}) {
        auto camera = std::make_unique<ChildProcess>(TAVLO_CAMERA_BINARY, arguments, session.environment());
        for (int i = 0; i < 200 && !fs::exists(session.cameraSocket()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        EXPECT_TRUE(fs::exists(session.cameraSocket())) << camera->output();
        return camera;
    }

    // The node, waiting up to `seconds` for it to appear.
    std::optional<QJsonObject> nodeWithin(double seconds) {
        double deadline = monotonicNow() + seconds;
        do {
            if (auto node = cameraNode(session.dump()))
                return node;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (monotonicNow() < deadline);
        return std::nullopt;
    }

    PipeWireSession session;
};

TEST_F(PipeWireCamera, TheNodeIsACameraNamedPhoneWebcamOfferingI420Nv12AndYuy2At1080p30) {
    auto camera = startCamera();
    // The application asks as soon as the service answers: the node is there by then.
    LinuxCameraSystem::Paths paths;
    paths.cameraSocket = session.cameraSocket();
    EXPECT_EQ(LinuxCameraSystem(paths).outputs(), (CameraSystem::Outputs{"", "tavlo_phone_webcam"}));
    auto node = nodeWithin(5);
    ASSERT_TRUE(node) << camera->output();
    QJsonObject props = at(*node, {"info", "props"}).toObject();
    struct Case {
        const char* key;
        const char* value;
    } cases[] = {
        {"media.class", "Video/Source"},
        {"media.role", "Camera"},
        {"media.type", "Video"},
        {"media.category", "Capture"},
        {"node.name", "tavlo_phone_webcam"},
        {"node.description", "Phone Webcam"},
        {"media.icon-name", "camera-web"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(props.value(c.key).toString().toStdString(), c.value) << c.key;

    // One fixed layout per format object, the camera's own first (no repack): a browser's PipeWire
    // camera reads no choice of layouts inside one object.
    QJsonArray formats = at(*node, {"info", "params", "EnumFormat"}).toArray();
    std::vector<std::string> layouts;
    for (const QJsonValue& value : formats) {
        QJsonObject format = value.toObject();
        layouts.push_back(at(format, {"format"}).toString().toStdString());
        EXPECT_EQ(at(format, {"mediaType"}).toString(), "video");
        EXPECT_EQ(at(format, {"mediaSubtype"}).toString(), "raw");
        EXPECT_EQ(at(format, {"size", "width"}).toInt(), 1920);
        EXPECT_EQ(at(format, {"size", "height"}).toInt(), 1080);
        EXPECT_EQ(at(format, {"framerate", "num"}).toInt(), 30);
        EXPECT_EQ(at(format, {"framerate", "denom"}).toInt(), 1);
    }
    EXPECT_EQ(layouts, (std::vector<std::string>{"I420", "NV12", "YUY2"}));
    EXPECT_TRUE(
        camera->waitForLine("PipeWire camera \"Phone Webcam\" published as node tavlo_phone_webcam", 1))
        << camera->output();

    // And the service tells its clients where applications find the camera.
    ChildProcess list(TAVLO_CAMERA_VIEW_BINARY, {"--list"}, session.environment());
    EXPECT_EQ(list.wait(10), 0);
    EXPECT_TRUE(list.waitForLine("  output pipewire tavlo_phone_webcam", 2)) << list.output();
    EXPECT_EQ(list.countLines("  output "), 1u) << list.output(); // no loopback device here
}

TEST_F(PipeWireCamera, AReaderGetsTheIdlePictureAt30FramesPerSecondInEachLayout) {
    auto camera = startCamera();
    ASSERT_TRUE(nodeWithin(5)) << camera->output();
    for (Layout layout : {Layout::i420, Layout::nv12, Layout::yuy2}) {
        SCOPED_TRACE("layout " + std::to_string(int(layout)));
        VideoReader reader(session.environment(), layout);
        ASSERT_TRUE(reader.waitForFrames(1, 10)) << reader.diagnostics() << camera->output();
        double from = reader.frames().front().arrived;
        std::this_thread::sleep_for(std::chrono::milliseconds(2100));
        size_t frames = reader.countBetween(from, from + 2);
        EXPECT_GE(frames, 40u); // about 60; a loaded machine loses some ticks
        EXPECT_LE(frames, 66u);
        for (const auto& frame : reader.frames())
            ASSERT_TRUE(frame.idle())
                << "top " << frame.rgb[4][0] << "," << frame.rgb[4][1] << "," << frame.rgb[4][2];
    }
}

uint16_t freeUdpPort() {
    UDPSocket probe(0, false, false);
    return probe.port();
}

TEST_F(PipeWireCamera, AReaderGetsThePhonesPicturesThenTheIdlePictureHalfASecondAfterThePhoneStops) {
    auto camera = startCamera();
    ASSERT_TRUE(nodeWithin(5)) << camera->output();
    VideoReader reader(session.environment(), Layout::yuy2);
    ASSERT_TRUE(reader.waitForFrames(1, 10)) << reader.diagnostics();
    EXPECT_TRUE(reader.frames().front().idle());

    // A phone with its test pattern, and the receiver pushing its pictures into the camera. Neither
    // needs the session's bus (no Secret Service: each keeps its secrets for the run).
    auto environment = session.environment();
    environment["DBUS_SESSION_BUS_ADDRESS"] = "disabled:";
    std::string port = std::to_string(freeUdpPort());
    ChildProcess phone(
        TAVLO_PHONE_BINARY,
        {"--port", "0", "--discovery-port", port, "--address", "127.0.0.1", "--quality", "hd720"},
        environment);
    auto linkLine = phone.waitForLine("connection link: ", 10);
    ASSERT_TRUE(linkLine) << phone.output();
    ChildProcess receiver(TAVLO_RECEIVER_BINARY,
                          {"--discovery-port", port, "--only", "127.0.0.1", "--link",
                           linkLine->substr(linkLine->find("tvl://"))},
                          environment);
    ASSERT_TRUE(receiver.waitForLine("event: streaming", 20)) << receiver.output();

    double deadline = monotonicNow() + 10;
    auto patterned = [&] {
        auto frames = reader.frames();
        return std::count_if(frames.begin(), frames.end(), showsPattern);
    };
    while (patterned() < 30 && monotonicNow() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_GE(patterned(), 30) << "the pattern's red, green, blue and yellow corners, upright";

    EXPECT_EQ(phone.stop(), 0);
    double stopped = monotonicNow();
    while (monotonicNow() - stopped < 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto frames = reader.frames();
    // The last of the phone's pictures, and the idle picture after it.
    auto last = std::find_if(frames.rbegin(), frames.rend(), showsPattern);
    ASSERT_NE(last, frames.rend());
    auto idle = std::find_if(last.base(), frames.end(), [](auto& f) { return f.idle(); });
    ASSERT_NE(idle, frames.end()) << "no idle picture after the phone stopped";
    double gap = idle->arrived - last->arrived;
    EXPECT_GE(gap, 0.45); // 0.5 s after the last picture came into the camera, give or take delivery
    EXPECT_LT(gap, 1.0);
    // Nothing but idle pictures from then on, at the timer's pace.
    EXPECT_TRUE(std::all_of(idle, frames.end(), [](auto& f) { return f.idle(); }));
    EXPECT_GE(reader.countBetween(idle->arrived, idle->arrived + 1), 20u);
}

TEST_F(PipeWireCamera, AfterAPipeWireRestartTheNodeIsBackAndAReaderGetsPicturesWithinFiveSeconds) {
    auto camera = startCamera();
    ASSERT_TRUE(nodeWithin(5)) << camera->output();
    auto reader = std::make_unique<VideoReader>(session.environment(), Layout::i420);
    ASSERT_TRUE(reader->waitForFrames(5, 10)) << reader->diagnostics();

    session.stopPipeWire();
    EXPECT_TRUE(camera->waitForLine("PipeWire went away", 5)) << camera->output();
    double restarted = monotonicNow();
    ASSERT_TRUE(session.start()) << session.output();
    ASSERT_TRUE(nodeWithin(restarted + 5 - monotonicNow())) << camera->output();
    // pipewiresrc stays with the daemon it lost and never reconnects: the application opens the camera
    // again, as applications do when their camera goes.
    reader = std::make_unique<VideoReader>(session.environment(), Layout::i420);
    ASSERT_TRUE(reader->waitForFrames(1, restarted + 5 - monotonicNow()))
        << reader->diagnostics() << camera->output();
    EXPECT_LT(monotonicNow() - restarted, 5);
    EXPECT_TRUE(camera->waitForLine("published as node", 1, 1)) << "published again";
    EXPECT_EQ(camera->stop(), 0);
}

TEST_F(PipeWireCamera, AStoppedReaderHoldsBackNeitherTheOtherReaderNorTheServicesViewer) {
    auto camera = startCamera();
    ASSERT_TRUE(nodeWithin(5)) << camera->output();
    VideoReader stalled(session.environment(), Layout::i420);
    VideoReader other(session.environment(), Layout::i420);
    ASSERT_TRUE(stalled.waitForFrames(5, 10)) << stalled.diagnostics();
    ASSERT_TRUE(other.waitForFrames(5, 10)) << other.diagnostics();

    ASSERT_EQ(kill(stalled.pid(), SIGSTOP), 0);
    double from = monotonicNow();
    ChildProcess viewer(TAVLO_CAMERA_VIEW_BINARY, {"--seconds", "4"}, session.environment());
    EXPECT_EQ(viewer.wait(20), 0) << viewer.output();
    double to = monotonicNow();
    // The other reader: about 30 fps over the whole stop (a loaded machine loses some).
    size_t seconds = size_t(to - from - 0.5);
    EXPECT_GE(other.countBetween(from + 0.5, from + 0.5 + double(seconds)), seconds * 20) << seconds;
    auto total = viewer.waitForLine("total: ", 1);
    ASSERT_TRUE(total) << viewer.output();
    double fps = std::stod(total->substr(total->rfind(": ") + 2));
    EXPECT_GE(fps, 20) << *total;

    // Woken again, the stalled reader is served again.
    size_t before = stalled.frames().size();
    ASSERT_EQ(kill(stalled.pid(), SIGCONT), 0);
    EXPECT_TRUE(stalled.waitForFrames(before + 10, 5));
}

TEST_F(PipeWireCamera, AStoppedPipeWireHoldsBackNeitherTheServicesViewerNorItsReadersAfterwards) {
    auto camera = startCamera();
    ASSERT_TRUE(nodeWithin(5)) << camera->output();
    VideoReader reader(session.environment(), Layout::yuy2);
    ASSERT_TRUE(reader.waitForFrames(5, 10)) << reader.diagnostics();

    // The daemon hangs while the node streams: the camera's own viewer keeps its pace.
    ASSERT_EQ(kill(session.pipewirePid(), SIGSTOP), 0);
    ChildProcess viewer(TAVLO_CAMERA_VIEW_BINARY, {"--seconds", "3"}, session.environment());
    EXPECT_EQ(viewer.wait(20), 0) << viewer.output();
    ASSERT_EQ(kill(session.pipewirePid(), SIGCONT), 0);
    auto total = viewer.waitForLine("total: ", 1);
    ASSERT_TRUE(total) << viewer.output();
    EXPECT_GE(std::stod(total->substr(total->rfind(": ") + 2)), 20) << *total;
    // And once it runs again, so does the reader.
    size_t before = reader.frames().size();
    EXPECT_TRUE(reader.waitForFrames(before + 10, 5)) << reader.diagnostics() << camera->output();
    EXPECT_EQ(camera->stop(), 0);
}

// What the window's "In use by" line gets: the preview's own thread asks the camera service, which
// follows its node's links.
TEST_F(PipeWireCamera, ThePreviewNamesTheProgramsReadingTheNodeUntilTheyStop) {
    auto camera = startCamera();
    ASSERT_TRUE(nodeWithin(5)) << camera->output();
    int argc = 0;
    QCoreApplication application(argc, nullptr);
    CameraPreview::Options options;
    options.socketPath = session.cameraSocket();
    CameraPreview preview(options);
    preview.start();
    auto usersWithin = [&](const QStringList& expected, double seconds) {
        double deadline = monotonicNow() + seconds;
        while (preview.users() != expected && monotonicNow() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return preview.users() == expected;
    };
    ObjectClient service(session.cameraSocket());
    EXPECT_EQ(CameraUse::linkedBy(service), std::vector<std::string>{}) << "no reader yet";

    auto reader = std::make_unique<VideoReader>(session.environment(), Layout::i420);
    ASSERT_TRUE(reader->waitForFrames(1, 10)) << reader->diagnostics() << camera->output();
    EXPECT_EQ(CameraUse::linkedBy(service), std::vector<std::string>{"gst-launch-1.0"});
    // The preview reads the camera through the socket, not PipeWire: it is no user of the node.
    EXPECT_TRUE(usersWithin({"gst-launch-1.0"}, 5)) << preview.users().join(", ").toStdString();

    reader.reset(); // the program ends, and PipeWire removes its links
    double stopped = monotonicNow();
    EXPECT_TRUE(usersWithin({}, 5)) << preview.users().join(", ").toStdString();
    EXPECT_LT(monotonicNow() - stopped, 5);
    EXPECT_EQ(CameraUse::linkedBy(service), std::vector<std::string>{});
    preview.stop();
    EXPECT_EQ(camera->stop(), 0) << camera->output();
    EXPECT_EQ(camera->countLines("PipeWire failed"), 0u) << camera->output();
}

TEST_F(PipeWireCamera, EachOutputCanBeTurnedOffByOptionOrSetting) {
    fs::create_directories(session.root() / "config" / "tavlo");
    struct Case {
        std::vector<std::string> arguments;
        std::string settings;
        bool node;
        const char* says;
    } cases[] = {
        {{"--no-pipewire"}, "", false, "the PipeWire camera is off"},
        {{}, "# just this one\npipewire = off\n", false, "the PipeWire camera is off"},
        {{"--pipewire"}, "pipewire = off\n", true, "published as node"},
        {{"--no-loopback"}, "", true, "the loopback device output is off"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says + std::string(" with ") + c.settings);
        std::ofstream(session.root() / "config" / "tavlo" / "camera.conf") << c.settings;
        auto camera = startCamera(c.arguments);
        EXPECT_TRUE(camera->waitForLine(c.says, 5)) << camera->output();
        EXPECT_EQ(bool(nodeWithin(c.node ? 5 : 1)), c.node);
        EXPECT_EQ(camera->stop(), 0);
        fs::remove(session.cameraSocket());
    }
}

// A web page that opens the camera, says which it got and counts its pictures for 2 s, then reads a
// pixel of the last one near its top left.
constexpr const char* cameraPage = R"(<!doctype html><video id=v autoplay muted></video>
<canvas id=c width=1920 height=1080></canvas><script>
(async () => {
  let stream = null;
  for (let i = 0; i < 20 && !stream; i++) {
    try { stream = await navigator.mediaDevices.getUserMedia({video: {width: 1920, height: 1080}}); }
    catch (e) { console.log('CAMERA retry ' + e.name); await new Promise(r => setTimeout(r, 250)); }
  }
  if (!stream) { console.log('CAMERA none'); return; }
  for (const d of await navigator.mediaDevices.enumerateDevices())
    if (d.kind == 'videoinput') console.log('CAMERA listed ' + d.label);
  const track = stream.getVideoTracks()[0], settings = track.getSettings();
  console.log('CAMERA opened ' + track.label + ' ' + settings.width + 'x' + settings.height);
  const v = document.getElementById('v');
  v.srcObject = stream;
  await v.play();
  let frames = 0, start = performance.now();
  const count = () => {
    frames++;
    if (performance.now() - start < 2000) { v.requestVideoFrameCallback(count); return; }
    const c = document.getElementById('c').getContext('2d');
    c.drawImage(v, 0, 0, 1920, 1080);
    const p = c.getImageData(10, 5, 1, 1).data;
    console.log('CAMERA frames ' + frames + ' pixel ' + p[0] + ' ' + p[1] + ' ' + p[2]);
  };
  v.requestVideoFrameCallback(count);
})();
</script>)";

TEST_F(PipeWireCamera, ABrowserFindsPhoneWebcamThroughTheCameraPortalAndReadsTheIdlePicture) {
    if (auto reason = PipeWireSession::missingForBrowser())
        GTEST_SKIP() << *reason;
    auto camera = startCamera();
    ASSERT_TRUE(nodeWithin(5)) << camera->output();
    ASSERT_TRUE(session.startPortal(TAVLO_PORTAL_ACCESS_BINARY)) << session.output();

    std::ofstream(session.root() / "camera.html") << cameraPage;
    std::vector<std::string> arguments{"--headless=new",
                                       "--enable-features=WebRtcPipeWireCamera",
                                       "--use-fake-ui-for-media-stream", // the site's own prompt, answered
                                       "--enable-logging=stderr",
                                       "--no-first-run",
                                       "--user-data-dir=" + (session.root() / "browser").string(),
                                       "file://" + (session.root() / "camera.html").string()};
    // Its sandbox refuses to run as root.
    if (geteuid() == 0)
        arguments.insert(arguments.begin(), "--no-sandbox");
    ChildProcess browser(PipeWireSession::program("chromium"), arguments, session.environment());
    auto frames = browser.waitForLine("CAMERA frames ", 40);
    ASSERT_TRUE(frames) << browser.output() << session.output();
    // The portal asked the desktop (our stand-in) once whether the browser may use cameras.
    EXPECT_NE(session.output().find("asked: AccessDialog"), std::string::npos) << session.output();
    EXPECT_TRUE(browser.waitForLine("CAMERA listed Phone Webcam", 1));
    EXPECT_TRUE(browser.waitForLine("CAMERA opened Phone Webcam 1920x1080", 1));
    // "CAMERA frames N pixel R G B"
    std::istringstream words(frames->substr(frames->find("CAMERA frames ") + 14));
    int count = 0;
    std::string pixelWord;
    Rgb pixel{};
    words >> count >> pixelWord >> pixel[0] >> pixel[1] >> pixel[2];
    EXPECT_GE(count, 40) << *frames;                       // 2 s at 30 fps, give or take a loaded machine
    EXPECT_TRUE(near(pixel, {22, 28, 42}, 10)) << *frames; // the idle picture's gradient at its top

    // The browser is the camera's user, though the portal made its connection to PipeWire.
    ObjectClient service(session.cameraSocket());
    EXPECT_EQ(CameraUse::linkedBy(service), std::vector<std::string>{"chromium"}) << session.dump();
}

// Without any PipeWire: the service serves its other outputs and says once why the node is missing.
TEST(PipeWireCameraMissing, TheServiceServesItsViewersAndSaysOnceThatPipeWireIsNotRunning) {
    PipeWireSession session; // its folders only: no bus, no PipeWire
    ChildProcess camera(TAVLO_CAMERA_BINARY, {}, session.environment());
    for (int i = 0; i < 200 && !fs::exists(session.cameraSocket()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ChildProcess viewer(TAVLO_CAMERA_VIEW_BINARY, {"--seconds", "2"}, session.environment());
    EXPECT_EQ(viewer.wait(20), 0) << viewer.output() << camera.output();
    EXPECT_TRUE(viewer.waitForLine("total: ", 1)) << viewer.output();
    // It has looked for PipeWire several times by now.
    EXPECT_EQ(camera.countLines("no PipeWire camera or microphone: PipeWire is not running"), 1u) << camera.output();
    EXPECT_EQ(camera.countLines("PipeWire"), 1u) << camera.output();
    ChildProcess list(TAVLO_CAMERA_VIEW_BINARY, {"--list"}, session.environment());
    EXPECT_EQ(list.wait(10), 0);
    EXPECT_TRUE(list.waitForLine("device ", 2)) << list.output();
    EXPECT_EQ(list.countLines("  output "), 0u) << list.output();
    EXPECT_EQ(camera.stop(), 0) << camera.output();
}

// Without PipeWire, or without the service, the window's PipeWire users are none, and at once.
TEST(PipeWireCameraMissing, TheServiceNamesNoProgramsAndAnswersAtOnce) {
    PipeWireSession session;
    {
        ObjectClient nobody(session.cameraSocket());
        double asked = monotonicNow();
        EXPECT_TRUE(CameraUse::linkedBy(nobody).empty());
        EXPECT_LT(monotonicNow() - asked, 0.5) << "no service";
    }
    ChildProcess camera(TAVLO_CAMERA_BINARY, {}, session.environment());
    for (int i = 0; i < 200 && !fs::exists(session.cameraSocket()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ObjectClient service(session.cameraSocket());
    double asked = monotonicNow();
    EXPECT_TRUE(CameraUse::linkedBy(service).empty());
    EXPECT_LT(monotonicNow() - asked, 0.5) << "no PipeWire";
    EXPECT_EQ(camera.stop(), 0) << camera.output();
}

TEST(PipeWireCameraMissing, AnUnknownOptionStopsTheServiceWithWhatItTakes) {
    PipeWireSession session;
    ChildProcess camera(TAVLO_CAMERA_BINARY, {"--no-camera"}, session.environment());
    EXPECT_EQ(camera.wait(10), 2);
    EXPECT_TRUE(camera.waitForLine("usage: tavlo-camera [--no-loopback] [--no-pipewire]", 2))
        << camera.output();
    EXPECT_FALSE(fs::exists(session.cameraSocket()));
}

TEST(PipeWireCameraMissing, AnUnusableSettingIsWarnedAboutAndTheServiceStillServes) {
    PipeWireSession session;
    fs::create_directories(session.root() / "config" / "tavlo");
    std::ofstream(session.root() / "config" / "tavlo" / "camera.conf")
        << "pipewire = maybe\n\xff\nloopback = off\n";
    ChildProcess camera(TAVLO_CAMERA_BINARY, {}, session.environment());
    for (int i = 0; i < 200 && !fs::exists(session.cameraSocket()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_TRUE(fs::exists(session.cameraSocket())) << camera.output();
    EXPECT_TRUE(camera.waitForLine("camera.conf:1: unusable value (pipewire)", 5)) << camera.output();
    EXPECT_TRUE(camera.waitForLine("camera.conf:2: not a setting", 1)) << camera.output();
    // The line after the unusable ones still counts.
    EXPECT_TRUE(camera.waitForLine("the loopback device output is off", 5)) << camera.output();
    EXPECT_EQ(camera.stop(), 0) << camera.output();
}

} // namespace
} // namespace tavlo::test
