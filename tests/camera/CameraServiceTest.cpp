// The camera service as a separate process, reached over its real socket, with pictures in real
// shared memory.
#include "CameraTestSupport.h"
#include "TavloCore/Clock.h"
#include "app/camera/CameraBridge.h"
#include "camera-extension/ObjectServer.h"
#include "camera-extension/client/ObjectConnection.h"
#include "camera-extension/client/SinkQueue.h"
#include "camera-extension/client/SinkSample.h"
#include "camera-extension/interface/BuildVersion.h"
#include "camera-extension/interface/HostTime.h"
#include "camera-extension/interface/ObjectError.h"
#include "camera-extension/interface/ObjectSelector.h"
#include "camera-extension/interface/SeqPacket.h"
#include "camera-extension/interface/SharedMapping.h"
#include "support/ChildProcess.h"
#include "support/DescriptorShortage.h"
#include "support/ErrorOf.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

namespace tavlo::test {
namespace {

using namespace std::chrono_literals;
namespace S = ObjectSelector;

constexpr double second = 1e9;

class CameraService : public ::testing::Test {
protected:
    void TearDown() override {
        // A service that crashed, or (in sanitizer builds) found an error, does not exit with 0.
        EXPECT_EQ(service.stop(), 0);
    }

    TemporaryRuntime runtime;
    ServiceProcess service{runtime};
    std::string path = runtime.socketPath();
};

Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

Bytes numbers(std::initializer_list<uint32_t> values) {
    Bytes out;
    for (uint32_t value : values)
        BigEndian::append32(out, value);
    return out;
}

TEST_F(CameraService, DescribesTheCameraAndItsStreams) {
    ObjectClient client(path);
    CameraIds ids = findCamera(client);
    Bytes thirtieth = numbers({0, 1, 30}); // 64-bit value 1, timescale 30
    struct Case {
        uint32_t object;
        uint32_t selector;
        std::optional<Bytes> expected;
    } cases[] = {
        {S::systemObject, S::devices, numbers({ids.device})},
        {S::systemObject, S::manufacturer, bytesOf("Tavlo")},
        {S::systemObject, S::buildVersion, bytesOf(BuildVersion::current())},
        {ids.device, S::name, bytesOf("Phone Webcam")},
        {ids.device, S::identifier, bytesOf("6C2F3D7E-5B1A-4E0C-9D3F-2A8B7C1E4F60")},
        {ids.device, S::streams, numbers({ids.source, ids.sink})},
        {ids.device, S::transportType, numbers({0x76697274})},
        {ids.device, S::model, bytesOf("Tavlo")},
        {ids.source, S::name, bytesOf("Phone Webcam Video")},
        {ids.source, S::identifier, bytesOf("7D3A4E8F-6C2B-4F1D-8E40-3B9C8D2F5A71")},
        {ids.source, S::direction, numbers({0})},
        {ids.source, S::format, numbers({fourCC("I420"), 1920, 1080})},
        {ids.source, S::activeFormatIndex, numbers({0})},
        {ids.source, S::frameDuration, thirtieth},
        {ids.source, S::sinkBufferQueueSize, std::nullopt},
        {ids.sink, S::name, bytesOf("Phone Webcam Input")},
        {ids.sink, S::identifier, bytesOf("8E4B5F90-7D3C-4A2E-9F51-4CAD9E306B82")},
        {ids.sink, S::direction, numbers({1})},
        {ids.sink, S::format, numbers({fourCC("I420"), 1920, 1080})},
        {ids.sink, S::frameDuration, thirtieth},
        {ids.sink, S::sinkBufferQueueSize, numbers({2})},
        {ids.sink, S::sinkBuffersRequiredForStartup, numbers({1})},
        {ids.sink, S::sinkBufferUnderrunCount, std::nullopt}, // listed, never given a value
        {ids.sink, S::sinkEndOfData, std::nullopt},
        {ids.device, S::direction, std::nullopt},
        {999, S::name, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(client.propertyData(c.object, c.selector), c.expected)
            << "object " << c.object << " selector " << std::hex << c.selector;
}

TEST_F(CameraService, AViewerSeesTheIdlePictureAt30FramesPerSecond) {
    double started = monotonicNow();
    auto viewer = startViewer(path);
    ViewerFrame first = frameWithin(*viewer, 5);
    // The timer's first deadline is its start: the picture comes at once, not a period later.
    EXPECT_LT(monotonicNow() - started, 1.0);
    ASSERT_EQ(first.width(), 1920);
    ASSERT_EQ(first.height(), 1080);
    EXPECT_EQ(first.pixelFormat(), fourCC("I420"));
    EXPECT_TRUE(near(pixelAt(first, 0, 0), idleTop, 4));
    EXPECT_TRUE(near(pixelAt(first, 1919, 0), idleTop, 4));
    EXPECT_TRUE(near(pixelAt(first, 0, 1079), idleBottom, 4));
    EXPECT_TRUE(near(pixelAt(first, 1919, 1079), idleBottom, 4));
    // The gradient darkens steadily from top to bottom.
    EXPECT_GT(pixelAt(first, 10, 270)[0], pixelAt(first, 10, 810)[0]);

    // Brightest pixel per band of rows, over the middle columns.
    auto brightest = [&](int top, int bottom) {
        int best = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = 300; x < 1620; ++x) {
                Bgra p = pixelAt(first, x, y);
                best = std::max(best, std::min({int(p[0]), int(p[1]), int(p[2])}));
            }
        return best;
    };
    EXPECT_LT(brightest(0, 440), 50);    // nothing but the gradient above the text
    EXPECT_GT(brightest(480, 545), 225); // the title, (0.95, 0.95, 0.97): its baseline 540 up
    int subtitle = brightest(580, 615);  // the subtitle, (0.72, 0.72, 0.74): its baseline 468 up
    EXPECT_GT(subtitle, 150);
    EXPECT_LT(subtitle, 200);
    EXPECT_LT(brightest(640, 1080), 50); // and nothing below it
    first.release();

    // Frames keep coming at the timer's rate; released at once, so none is held back for us.
    double from = monotonicNow();
    int frames = 0;
    uint64_t previous = 0;
    bool rising = true, allIdle = true;
    while (monotonicNow() - from < 2.0) {
        auto frame = viewer->nextFrame(0.5);
        if (!frame)
            continue;
        ++frames;
        rising = rising && frame->hostTimeNs() > previous;
        previous = frame->hostTimeNs();
        allIdle = allIdle && looksIdle(*frame);
    }
    EXPECT_GE(frames, 40); // about 60; a loaded machine loses some ticks
    EXPECT_LE(frames, 66);
    EXPECT_TRUE(rising);
    EXPECT_TRUE(allIdle);
}

struct Seen {
    bool idle;
    Bgra centre;
    uint64_t hostTimeNs;
    uint64_t receivedNs;
    SharedMapping::Identity identity;
};

// Frames until `until` says stop or `seconds` pass; each released at once.
std::vector<Seen> watch(ObjectClient& viewer, double seconds,
                        std::function<bool(const std::vector<Seen>&)> until = {}) {
    std::vector<Seen> seen;
    double deadline = monotonicNow() + seconds;
    while (monotonicNow() < deadline) {
        auto frame = viewer.nextFrame(0.1);
        if (!frame)
            continue;
        seen.push_back({looksIdle(*frame), pixelAt(*frame, 960, 540), frame->hostTimeNs(), HostTime::now(),
                        frame->identity()});
        frame->release();
        if (until && until(seen))
            break;
    }
    return seen;
}

TEST_F(CameraService, BridgedFramesAreRepublishedWithFreshTimesThenTheIdlePictureReturnsAfterHalfASecond) {
    auto viewer = startViewer(path);
    ASSERT_TRUE(frameWithin(*viewer, 5).width() == 1920);

    const Bgra colour{40, 200, 120, 255};
    std::vector<std::shared_ptr<PixelBuffer>> pictures;
    std::vector<SharedMapping::Identity> identities;
    for (int i = 0; i < 3; ++i) {
        pictures.push_back(solidPicture(colour));
        identities.push_back(SharedMapping::identityOf(pictures.back()->fd()));
    }
    CameraBridge bridge(std::make_shared<ObjectClient>(path));
    ASSERT_TRUE(bridge.attach());

    uint64_t feedStart = HostTime::now();
    std::thread feeder([&] {
        for (int i = 0; i < 15; ++i) {
            // The phone's own time, far from the host clock's, must not reach the viewer.
            bridge.enqueue(pictures[i % pictures.size()], 12.345 + i / 30.0);
            std::this_thread::sleep_for(33ms);
        }
    });
    auto seen = watch(*viewer, 15, [](const std::vector<Seen>& seen) {
        // Done at the first idle frame after bridged ones.
        bool bridged = false;
        for (const Seen& s : seen) {
            bridged = bridged || !s.idle;
            if (bridged && s.idle)
                return true;
        }
        return false;
    });
    feeder.join();

    int bridged = 0;
    std::optional<Seen> lastBridged;
    bool idleReturned = false;
    for (const Seen& s : seen) {
        if (!s.idle) {
            ++bridged;
            EXPECT_EQ(s.centre, shown(colour));
            EXPECT_GE(s.hostTimeNs, feedStart);
            EXPECT_LE(s.hostTimeNs, s.receivedNs);
            EXPECT_LT(double(s.receivedNs - s.hostTimeNs), 0.5 * second);
            // The viewer reads the decoder's own pages: nothing was copied between the processes.
            EXPECT_NE(std::find(identities.begin(), identities.end(), s.identity), identities.end());
            lastBridged = s;
        } else if (lastBridged) {
            // Never earlier than half a second after the last frame from the sink.
            EXPECT_GE(double(s.hostTimeNs - lastBridged->hostTimeNs), 0.5 * second - 1e6);
            EXPECT_LT(double(s.hostTimeNs - lastBridged->hostTimeNs), 2.5 * second);
            idleReturned = true;
        }
    }
    EXPECT_GE(bridged, 5); // of 15; a loaded machine may drop a few
    EXPECT_TRUE(idleReturned);
}

// Raw pieces of a feeding client, to watch the ring and the pictures it holds.
struct Feeder {
    explicit Feeder(const std::string& path) : link(ObjectConnection::open(path)) {
        ObjectClient lookup(path);
        ids = findCamera(lookup);
        link->request(ObjectMessage::streamOnly(ObjectMessage::Type::authorize, ids.sink), 2);
        auto reply = link->request(ObjectMessage::streamOnly(ObjectMessage::Type::copyQueue, ids.sink), 2);
        queue = std::make_unique<SinkQueue>(link, ids.sink, SinkRing::attach(std::move(reply.descriptor)));
    }
    void start() {
        link->request(ObjectMessage::streamRequest(ObjectMessage::Type::start, ids.device, ids.sink), 2);
    }

    std::shared_ptr<ObjectConnection> link;
    CameraIds ids;
    std::unique_ptr<SinkQueue> queue;
};

template <class Condition>
bool eventually(Condition condition, double seconds = 5) {
    double deadline = monotonicNow() + seconds;
    while (monotonicNow() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return condition();
}

TEST_F(CameraService, WithoutAViewerFramesAreConsumedAndNoneIsSent) {
    Feeder feeder(path);
    feeder.start();
    const Bgra colour{200, 30, 30, 255};
    auto format = *VideoFormat::forImage(fourCC("I420"), 1920, 1080);
    std::vector<std::shared_ptr<PixelBuffer>> pictures{solidPicture(colour), solidPicture(colour)};
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(eventually([&] { return feeder.queue->count() < feeder.queue->capacity(); }));
        ASSERT_TRUE(feeder.queue->enqueue(*SinkSample::make(pictures[i % 2], format, i)));
    }
    // Consumed: the ring empties, the last entry is reported output, and every picture comes back.
    ASSERT_TRUE(eventually([&] {
        feeder.link->poll();
        auto output = feeder.link->lastOutput();
        return feeder.queue->count() == 0 && output && output->sequence == 5 && feeder.link->holds() == 0;
    }));
    uint64_t lastFrame = feeder.link->lastOutput()->hostTimeNs;

    // A viewer arriving now sees the idle picture, and only half a second after the last frame.
    auto viewer = startViewer(path);
    auto seen = watch(*viewer, 3, [](auto& seen) { return seen.size() >= 5; });
    ASSERT_FALSE(seen.empty());
    for (const Seen& s : seen)
        EXPECT_TRUE(s.idle);
    EXPECT_GE(double(seen.front().hostTimeNs - lastFrame), 0.5 * second - 1e6);
}

TEST_F(CameraService, AFullQueueDropsTheNewFrameAndKeepsItsEntries) {
    auto objects = std::make_shared<CountingObjects>(std::make_shared<ObjectClient>(path));
    objects->pretendToStart = true; // the bridge believes it started the sink: nothing is consumed
    CameraBridge bridge(objects);
    ASSERT_TRUE(bridge.attach());
    const Bgra a{10, 20, 30, 255}, b{40, 50, 60, 255}, c{70, 80, 90, 255};
    bridge.enqueue(solidPicture(a), 1);
    bridge.enqueue(solidPicture(b), 2);
    bridge.enqueue(solidPicture(c), 3); // the ring holds 2: this one is dropped
    EXPECT_EQ(bridge.counts().enqueued, 2u);
    EXPECT_EQ(bridge.counts().dropped, 1u);

    auto viewer = startViewer(path);
    ASSERT_TRUE(looksIdle(frameWithin(*viewer, 5)));
    CameraIds ids = findCamera(objects->real());
    ASSERT_TRUE(objects->real().startStream(ids.device, ids.sink)); // now really consuming
    auto seen = watch(*viewer, 5, [](auto& seen) {
        return std::count_if(seen.begin(), seen.end(), [](auto& s) { return !s.idle; }) >= 2 &&
               seen.back().idle;
    });
    // The service consumed the two kept entries, and only those.
    ASSERT_TRUE(eventually([&] {
        auto output = objects->real().lastOutput();
        return output && output->sequence == 1;
    }));
    std::vector<Bgra> bridged;
    for (const Seen& s : seen)
        if (!s.idle)
            bridged.push_back(s.centre);
    // A viewer holding two frames already may miss one (a slow viewer loses frames, it never stalls
    // the camera), so what it saw is a, b or both, in that order; never c.
    EXPECT_FALSE(bridged.empty());
    const std::vector<Bgra> kept{shown(a), shown(b)};
    EXPECT_TRUE(bridged == kept || bridged == std::vector<Bgra>{kept[0]} ||
                bridged == std::vector<Bgra>{kept[1]})
        << bridged.size() << " bridged frames seen";
}

TEST_F(CameraService, ASinkStartWithoutAnAuthorisedClientDoesNothing) {
    ObjectClient client(path);
    CameraIds ids = findCamera(client);
    auto queue = client.copyBufferQueue(ids.sink);
    ASSERT_TRUE(queue);
    auto format = *VideoFormat::forImage(fourCC("I420"), 1920, 1080);
    auto picture = solidPicture({1, 2, 3, 255});
    ASSERT_TRUE(queue->enqueue(*SinkSample::make(picture, format, 0)));
    ASSERT_TRUE(queue->enqueue(*SinkSample::make(picture, format, 1)));
    EXPECT_FALSE(queue->enqueue(*SinkSample::make(picture, format, 2))); // full
    ASSERT_TRUE(client.start(ids.device, ids.sink)); // accepted, but nobody was authorised
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(queue->count(), 2);
    ASSERT_TRUE(client.authorize(ids.sink));
    ASSERT_TRUE(client.start(ids.device, ids.sink));
    EXPECT_TRUE(eventually([&] { return queue->count() == 0; }));
}

TEST_F(CameraService, AttachingTwiceOrDetachingTwiceMakesNoCall) {
    auto objects = std::make_shared<CountingObjects>(std::make_shared<ObjectClient>(path));
    CameraBridge bridge(objects);
    ASSERT_TRUE(bridge.attach());
    int calls = objects->calls();
    EXPECT_TRUE(bridge.attach());
    EXPECT_EQ(objects->calls(), calls);
    bridge.detach();
    EXPECT_EQ(objects->calls(), calls + 1); // the stop
    bridge.detach();
    EXPECT_EQ(objects->calls(), calls + 1);
    bridge.enqueue(solidPicture({1, 1, 1, 255}), 0); // detached: dropped without a call
    EXPECT_EQ(objects->calls(), calls + 1);
}

TEST_F(CameraService, TheBridgeRefusesACameraItCannotUse) {
    struct Case {
        const char* what;
        std::function<std::optional<Bytes>(uint32_t, uint32_t, std::optional<Bytes>)> rewrite;
    } cases[] = {
        {"no device of that name",
         [](uint32_t, uint32_t selector, std::optional<Bytes> answer) {
             return selector == S::name ? std::optional<Bytes>(bytesOf("Phone Webcam 2")) : answer;
         }},
        {"a name that cannot be read",
         [](uint32_t, uint32_t selector, std::optional<Bytes> answer) {
             return selector == S::name ? std::nullopt : answer;
         }},
        {"no devices",
         [](uint32_t, uint32_t selector, std::optional<Bytes> answer) {
             return selector == S::devices ? std::optional<Bytes>(Bytes{}) : answer;
         }},
        {"a device with one stream",
         [](uint32_t, uint32_t selector, std::optional<Bytes> answer) {
             if (selector == S::streams && answer)
                 answer->resize(4);
             return answer;
         }},
    };
    auto viewer = startViewer(path);
    for (const Case& c : cases) {
        auto objects = std::make_shared<CountingObjects>(std::make_shared<ObjectClient>(path));
        objects->rewrite = c.rewrite;
        CameraBridge bridge(objects);
        EXPECT_FALSE(bridge.attach()) << c.what;
        int calls = objects->calls();
        bridge.enqueue(solidPicture({0, 0, 255, 255}), 0);
        EXPECT_EQ(objects->calls(), calls) << c.what;
    }
    // Nothing reached the camera: the viewer sees only the idle picture.
    for (const Seen& s : watch(*viewer, 0.5))
        EXPECT_TRUE(s.idle);

    CameraBridge orphan(std::make_shared<ObjectClient>(runtime.path() + "/nothing-here"));
    EXPECT_FALSE(orphan.attach());
    orphan.enqueue(solidPicture({0, 0, 255, 255}), 0);
}

TEST_F(CameraService, DetachAndAttachMakeTheFormatAgainFromTheNextFrame) {
    auto viewer = startViewer(path);
    const Bgra colour{0, 0, 250, 255};
    auto full = solidPicture(colour);
    CameraBridge bridge(std::make_shared<ObjectClient>(path));
    ASSERT_TRUE(bridge.attach());
    bridge.enqueue(solidPicture(colour, 1280, 720), 0); // the format now says 1280 × 720
    for (int i = 0; i < 10; ++i) {
        bridge.enqueue(full, i / 30.0); // another size than the format: dropped
        std::this_thread::sleep_for(20ms);
    }
    for (const Seen& s : watch(*viewer, 1.0))
        EXPECT_NE(s.centre, shown(colour));

    bridge.detach();
    ASSERT_TRUE(bridge.attach());
    std::atomic<bool> done{false};
    std::thread feeder([&] {
        for (int i = 0; i < 90 && !done; ++i) {
            bridge.enqueue(full, i / 30.0);
            std::this_thread::sleep_for(33ms);
        }
    });
    auto seen = watch(*viewer, 5, [&](auto& seen) { return seen.back().centre == shown(colour); });
    done = true;
    feeder.join();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().centre, shown(colour));
}

TEST_F(CameraService, AProcessOfAnotherUserIsRefused) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to run a client as the user nobody";
    // Open the way through the file system, so that only the service's own check stands in between.
    ASSERT_EQ(chmod(runtime.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod((runtime.path() + "/tavlo").c_str(), 0755), 0);
    ASSERT_EQ(chmod(path.c_str(), 0777), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const uid_t nobody = 65534;
        if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)
            _exit(3);
        ObjectClient client(path);
        if (!client.connect())
            _exit(2); // could not even connect: the test's set-up is wrong
        _exit(client.propertyData(S::systemObject, S::devices) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: served; 2: could not connect; 3: could not become nobody";
    // The service's own user is still served.
    ObjectClient client(path);
    EXPECT_TRUE(client.propertyData(S::systemObject, S::devices));
}

// A raw connection to the service, for sending what no client of ours would.
class RawSocket {
public:
    explicit RawSocket(const std::string& path) : fd_(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        if (connect(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("connect failed");
    }
    void send(ByteView bytes) { ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Whether the service closed the connection within a few seconds; its replies are read and dropped.
    bool closedByService() {
        double deadline = monotonicNow() + 5;
        uint8_t bytes[8192];
        while (monotonicNow() < deadline) {
            pollfd readable{fd_.get(), POLLIN, 0};
            if (poll(&readable, 1, 100) <= 0)
                continue;
            ssize_t n = recv(fd_.get(), bytes, sizeof bytes, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                return true;
        }
        return false;
    }

private:
    UniqueFd fd_;
};

TEST_F(CameraService, AClientThatBreaksTheProtocolIsDisconnectedAndOthersAreServed) {
    ObjectClient good(path);
    CameraIds ids = findCamera(good);
    Bytes enqueuedWithoutQueue = ObjectMessage::enqueued(ids.sink, 0).encoded();
    Bytes outOfOrder = ObjectMessage::enqueued(ids.sink, 5).encoded();
    Bytes serviceMessage = ObjectMessage::released(7).encoded();
    Bytes shortRequest{uint8_t(ObjectMessage::Type::getProperty), 0, 0, 0, 1};
    Bytes unknownType{0x2A, 0, 0};
    Bytes oversized(ObjectMessage::maxSize + 100, 1);
    struct Case {
        const char* what;
        Bytes bytes;
        bool copyQueueFirst;
    } cases[] = {
        {"unknown type", unknownType, false},
        {"short request", shortRequest, false},
        {"the service's own message", serviceMessage, false},
        {"oversized", oversized, false},
        {"an entry without a queue", enqueuedWithoutQueue, false},
        {"an entry out of order", outOfOrder, true},
    };
    for (const Case& c : cases) {
        RawSocket raw(path);
        if (c.copyQueueFirst) {
            raw.send(ObjectMessage::streamOnly(ObjectMessage::Type::copyQueue, ids.sink).encoded());
            std::this_thread::sleep_for(50ms);
        }
        raw.send(c.bytes);
        EXPECT_TRUE(raw.closedByService()) << c.what;
        EXPECT_TRUE(good.propertyData(S::systemObject, S::devices)) << c.what;
    }
}

// Clients that only connect (or only look) hold no place once the service is full: the oldest of them
// give way, so a video application and the receiver still get the camera.
TEST_F(CameraService, IdleClientsGiveWayToAViewerAndTheReceiver) {
    std::vector<std::unique_ptr<RawSocket>> idle;
    for (size_t i = 0; i < ObjectServer::maxClients + 6; ++i)
        idle.push_back(std::make_unique<RawSocket>(path));
    ObjectClient looker(path);
    findCamera(looker); // asked for no stream either

    auto viewer = startViewer(path);
    ASSERT_TRUE(looksIdle(frameWithin(*viewer, 5)));
    CameraBridge bridge(std::make_shared<ObjectClient>(path));
    ASSERT_TRUE(bridge.attach());
    const Bgra colour{40, 200, 120, 255};
    auto picture = solidPicture(colour);
    bool bridged = false;
    for (int i = 0; i < 60 && !bridged; ++i) {
        bridge.enqueue(picture, i / 30.0);
        ViewerFrame frame = frameWithin(*viewer, 5);
        bridged = pixelAt(frame, 960, 540) == shown(colour);
    }
    EXPECT_TRUE(bridged) << "the viewer never saw the receiver's picture";
    EXPECT_TRUE(idle.front()->closedByService()) << "the oldest idle client gave way";
}

// Viewers never take the last place: with all but one taken by viewers, another one's start is
// refused, and the receiver still comes in (in the place of that refused, idle client).
TEST_F(CameraService, ViewersLeaveAPlaceForTheReceiver) {
    ObjectClient lookup(path);
    CameraIds ids = findCamera(lookup);
    const ObjectMessage start =
        ObjectMessage::streamRequest(ObjectMessage::Type::start, ids.device, ids.source);
    std::vector<std::shared_ptr<ObjectConnection>> viewers;
    for (size_t i = 0; i < ObjectServer::maxViewers; ++i) {
        viewers.push_back(ObjectConnection::open(path));
        ASSERT_NO_THROW(viewers.back()->request(start, 5)) << "viewer " << i;
    }
    auto refused = ObjectConnection::open(path);
    EXPECT_EQ(errorOf<ObjectError>([&] { refused->request(start, 5); }), ObjectError::refused);
    viewers.pop_back(); // a viewer that leaves frees a place for the next, once the service saw it go
    ASSERT_TRUE(eventually([&] {
        try {
            refused->request(start, 5);
            return true;
        } catch (const Error<ObjectError>&) {
            return false;
        }
    }));

    auto late = ObjectConnection::open(path);
    EXPECT_EQ(errorOf<ObjectError>([&] { late->request(start, 5); }), ObjectError::refused);
    CameraBridge bridge(std::make_shared<ObjectClient>(path));
    EXPECT_TRUE(bridge.attach());
}

// Out of descriptors, a waiting connection cannot be taken and the listener stays readable: the service
// rests instead of spinning on it, and serves again once descriptors are free.
TEST_F(CameraService, OutOfDescriptorsTheServiceRestsThenServesAgain) {
    ObjectClient client(path);
    findCamera(client);
    std::optional<DescriptorShortage> shortage(std::in_place, service.pid());
    RawSocket waiting(path);
    const double before = cpuSeconds(service.pid());
    std::this_thread::sleep_for(1s);
    const double used = cpuSeconds(service.pid()) - before;
    shortage.reset();
    EXPECT_LT(used, 0.1) << "seconds of CPU in one second with a connection it cannot take";
    EXPECT_TRUE(client.propertyData(S::systemObject, S::devices));
    ObjectClient later(path);
    EXPECT_NO_THROW(findCamera(later));
}

// A service that does not answer (stopped, swapped out) costs the frame path nothing: asking for an
// attach returns at once, frames are dropped and counted, and once it runs again the bridge attaches.
TEST_F(CameraService, AStoppedServiceNeverHoldsUpTheBridgesCallers) {
    CameraBridge bridge(std::make_shared<ObjectClient>(path));
    ASSERT_TRUE(bridge.attach());
    auto picture = solidPicture({10, 200, 30, 255});
    ASSERT_EQ(::kill(service.pid(), SIGSTOP), 0);
    // Attached: the ring fills, then every frame is dropped without waiting for the service.
    double start = monotonicNow();
    for (int i = 0; i < 30; ++i)
        bridge.enqueue(picture, i / 30.0);
    EXPECT_LT(monotonicNow() - start, 1.0) << "the object interface's time-out is 2 s per request";
    EXPECT_GE(bridge.counts().dropped, 28u);

    // Detached, then asked to attach while the service cannot answer.
    bridge.requestDetach();
    start = monotonicNow();
    bridge.requestAttach();
    bridge.requestAttach(); // a second request while the first waits adds nothing
    for (int i = 0; i < 30; ++i)
        bridge.enqueue(picture, 1 + i / 30.0);
    EXPECT_LT(monotonicNow() - start, 1.0);
    std::this_thread::sleep_for(200ms); // the bridge's queue has begun: it waits for the service
    EXPECT_NE(bridge.state(), CameraBridge::State::attached);
    bridge.enqueue(picture, 2);

    ASSERT_EQ(::kill(service.pid(), SIGCONT), 0);
    bool attached = false;
    for (int i = 0; i < 100 && !attached; ++i) {
        bridge.requestAttach();
        bridge.sync([] {});
        attached = bridge.state() == CameraBridge::State::attached;
    }
    EXPECT_TRUE(attached);
    uint64_t before = bridge.counts().enqueued;
    for (int i = 0; i < 100 && bridge.counts().enqueued == before; ++i) {
        bridge.enqueue(picture, 3 + i / 30.0);
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_GT(bridge.counts().enqueued, before) << "frames flow again";
}

// A service that went away is noticed on the frame path: the bridge goes back to detached and the
// next attach finds the service started in its place. It dies with its ring full (it had stopped
// taking pictures), so only the connection can tell.
TEST_F(CameraService, ABridgeWhoseServiceDiedAttachesToTheNextOne) {
    CameraBridge bridge(std::make_shared<ObjectClient>(path));
    ASSERT_TRUE(bridge.attach());
    auto picture = solidPicture({10, 200, 30, 255});
    ASSERT_EQ(::kill(service.pid(), SIGSTOP), 0);
    for (int i = 0; i < 2 * int(SinkRing::maxCapacity); ++i)
        bridge.enqueue(picture, i / 30.0);
    ASSERT_GT(bridge.counts().dropped, 0u) << "the ring is full";
    ::kill(service.pid(), SIGKILL);
    // Up to 5 s: its socket closes only once the process is gone, and a sanitized process on a busy
    // machine takes a while to take down its memory.
    for (int i = 0; i < 250 && bridge.state() == CameraBridge::State::attached; ++i) {
        bridge.enqueue(picture, i / 30.0);
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(bridge.state(), CameraBridge::State::detached);
    service.restart(); // collects the killed process, starts another
    EXPECT_TRUE(bridge.attach()) << "the new service is found";
    auto viewer = startViewer(path);
    auto seen = watch(*viewer, 5, [&](auto& seen) {
        bridge.enqueue(picture, monotonicNow());
        return !seen.back().idle;
    });
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().centre, shown({10, 200, 30, 255}));
}

// tavlo-camera-view started before the service restarts watches the service started in its place:
// it says so, and counts that service's pictures.
TEST_F(CameraService, TheViewerWatchesTheServiceStartedInPlaceOfTheOneItWatched) {
    ChildProcess viewer(TAVLO_CAMERA_VIEW_BINARY, {}, {{"TAVLO_RUNTIME_DIR", runtime.path()}});
    // The per-second line counts pictures once some arrived; the first second may start late.
    auto receiving = [&](size_t after) {
        for (size_t skip = after; skip < after + 5; ++skip) {
            auto line = viewer.waitForLine(" frames in ", 10, skip);
            if (!line)
                return false;
            if (!line->starts_with("0 frames"))
                return true;
        }
        return false;
    };
    ASSERT_TRUE(receiving(0)) << viewer.output();
    pid_t first = service.pid();
    EXPECT_EQ(service.restart(), 0);
    ASSERT_NE(service.pid(), first);
    auto again = viewer.waitForLine("watching \"Phone Webcam\" again", 20);
    ASSERT_TRUE(again) << viewer.output();
    EXPECT_EQ(*again,
              "camera service " + std::to_string(service.pid()) + ": watching \"Phone Webcam\" again");
    EXPECT_TRUE(receiving(viewer.countLines(" frames in "))) << viewer.output();
    EXPECT_EQ(viewer.stop(), 0) << viewer.output();
}

} // namespace
} // namespace tavlo::test
