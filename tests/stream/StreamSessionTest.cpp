#include "StreamSupport.h"
#include "TavloCore/Crypto/ByteHelpers.h"
#include "TavloCore/receiver/StreamClient.h"
#include "TavloCore/sender/StreamServer.h"
#include "support/Loopback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <future>

namespace tavlo {
namespace {

using test::configPayload;
using test::eventually;
using test::generous;
using test::loopback;
using test::RecordingDelegate;
using test::RecordingHooks;
using test::TestClock;
using Kind = StreamClient::Event::Kind;

const std::string paired = "Computer paired — waiting for video";
const std::string sending = "Sending video to computer";
const std::string noVideo = "No camera video. Stop and start the webcam.";

// Offers key frames at about `fps` from a thread of its own until destroyed, as an encoder would.
class Feeder {
public:
    Feeder(StreamServer& server, size_t size, int fps = 30)
        : server_(server), size_(size), period_(1.0 / fps), thread_([this] { run(); }) {}
    ~Feeder() { stop(); }

    void stop() {
        running_ = false;
        if (thread_.joinable())
            thread_.join();
    }
    int offered() const { return offered_.load(); }

private:
    void run() {
        const Bytes frame = test::framePayload(size_);
        for (int64_t pts = 0; running_; pts += int64_t(period_ * 1e6)) {
            server_.offer(frame, pts, true, 0);
            offered_.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::duration<double>(period_));
        }
    }

    StreamServer& server_;
    const size_t size_;
    const double period_;
    std::atomic<bool> running_{true};
    std::atomic<int> offered_{0};
    std::thread thread_;
};

struct Session {
    explicit Session(TestClock* serverClock = nullptr)
        : token(randomBytes(16)), hooks(std::make_shared<RecordingHooks>(clockOf(serverClock))),
          server(token, Quality::automatic, hooks, 0, clockOf(serverClock)),
          delegate(std::make_shared<RecordingDelegate>()) {}
    ~Session() {
        if (client) {
            client->stop();
            client->join();
        }
        server.close();
        server.join();
    }

    static std::function<double()> clockOf(TestClock* clock) {
        return clock ? clock->function() : std::function<double()>(monotonicNow);
    }

    void start() {
        ASSERT_TRUE(server.start());
        client = std::make_unique<StreamClient>(loopback, server.boundPort(), token, delegate);
        client->start();
        ASSERT_TRUE(hooks->waitForStatus(paired));
    }

    Bytes token;
    std::shared_ptr<RecordingHooks> hooks;
    StreamServer server;
    std::shared_ptr<RecordingDelegate> delegate;
    std::unique_ptr<StreamClient> client;
};

// 20 ms Opus-sized packets every 20 ms from a thread of its own until destroyed, as the phone's
// microphone would.
class SoundFeeder {
public:
    explicit SoundFeeder(StreamServer& server) : server_(server), thread_([this] { run(); }) {}
    ~SoundFeeder() {
        running_ = false;
        thread_.join();
    }

private:
    void run() {
        for (int64_t captureUs = 0; running_; captureUs += 20'000) {
            server_.offerAudio(Bytes(80, 0x42), captureUs);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    StreamServer& server_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

// A computer built before sound existed takes only configs and frames: the phone's audio records
// must neither stall nor break its video. Nor may they for a computer that takes the sound.
TEST(StreamSession, APhoneSendingSoundStreamsVideoToComputersWithAndWithoutSound) {
    for (bool listens : {false, true}) {
        SCOPED_TRACE(listens ? "takes the sound" : "knows no sound");
        Session s;
        if (listens)
            s.delegate = std::make_shared<test::ListeningDelegate>();
        s.start();
        s.server.setConfig(configPayload(1280, 720, 30));
        SoundFeeder sound(s.server);
        Feeder feeder(s.server, 5'000);
        ASSERT_TRUE(eventually([&] { return s.delegate->decodeCalls().size() >= 20; }));
        feeder.stop();
        EXPECT_EQ(s.delegate->count(Kind::disconnected), 0u);
        EXPECT_EQ(s.hooks->failures(), std::vector<std::string>{});
        if (listens) {
            const std::vector<AudioPayload> heard =
                static_cast<test::ListeningDelegate&>(*s.delegate).audio();
            ASSERT_GE(heard.size(), 10u);
            for (size_t i = 1; i < heard.size(); ++i)
                EXPECT_GT(heard[i].captureUs, heard[i - 1].captureUs) << i;
        }
    }
}

TEST(StreamSession, ServerAndClientStream) {
    Session s;
    s.start();
    const Bytes first = configPayload(1920, 1080, 30);
    Bytes second = first;
    second.back() ^= 0xff; // other parameter sets, same picture
    s.server.setConfig(first);

    Feeder feeder(s.server, 20'000);
    // The acks carry no level before the client's first 2-second window has closed.
    bool levelBeforeWindow = false;
    const double start = monotonicNow();
    while (monotonicNow() - start < 3.2) {
        const int health = s.server.snapshot().health;
        if (health > 0 && s.delegate->count(Kind::health) == 0)
            levelBeforeWindow = true;
        if (monotonicNow() - start > 1.2 && s.delegate->configures().size() == 1 &&
            !s.delegate->decodeCalls().empty())
            s.server.setConfig(second);
        if (monotonicNow() - start > 2.2)
            s.server.setConfig(second); // unchanged: not sent again
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    feeder.stop();
    EXPECT_FALSE(levelBeforeWindow);

    auto health = s.delegate->waitFor(Kind::health);
    ASSERT_TRUE(health);
    EXPECT_GE(health->level, 1);
    // Every frame the client was given is acknowledged, in order, and the client's level reaches the phone.
    ASSERT_TRUE(
        eventually([&] { return s.server.snapshot().receipts == int(s.delegate->decodeCalls().size()); }));
    ASSERT_TRUE(eventually([&] {
        auto events = s.delegate->events();
        int last = 0;
        for (const auto& event : events)
            if (event.kind == Kind::health)
                last = event.level;
        return s.server.snapshot().health == last;
    }));
    EXPECT_TRUE(s.hooks->failures().empty());
    EXPECT_EQ(*s.delegate->waitFor(Kind::streaming), StreamClient::Event::streaming(1920, 1080, 30, 0));

    // The configuration came before the first frame and once more when it changed.
    auto configures = s.delegate->configures();
    ASSERT_EQ(configures.size(), 2u);
    EXPECT_EQ(configures[0].parameterSets, Bytes(first.begin() + 12, first.end()));
    EXPECT_EQ(configures[1].parameterSets, Bytes(second.begin() + 12, second.end()));
    auto calls = s.delegate->calls();
    calls.erase(std::remove(calls.begin(), calls.end(), "event"), calls.end());
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "configure");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "configure"), 2);
    EXPECT_NE(calls.back(), "configure");

    StreamSnapshot snapshot = s.server.snapshot();
    EXPECT_TRUE(snapshot.connected);
    EXPECT_TRUE(snapshot.measured);
    EXPECT_GT(snapshot.sendingMbps, 0);
    EXPECT_EQ(s.hooks->statuses(),
              (std::vector<std::string>{"Ready — connect from your computer", paired, sending}));

    // The computer leaving ends the session on the phone.
    s.client->stop();
    s.client->join();
    EXPECT_TRUE(s.hooks->waitForStatus("Connection interrupted — waiting for computer"));
    EXPECT_EQ(s.delegate->count(Kind::disconnected), 0u);
}

// A computer that holds one frame past its receipt deadline costs the stream a key frame and 30 % of its
// bitrate, not the connection. Holding one past the second allowance too loses the connection, and the
// client comes back on its own.
TEST(StreamSession, ReceiptDeadlineCutsTheBitrateAndASecondMissReconnects) {
    Session s;
    std::atomic<int> decoded{0};
    s.delegate->onDecode = [&](int64_t) {
        const int n = decoded.fetch_add(1);
        if (n == 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
        if (n == 60)
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    };
    s.start();
    s.server.setConfig(configPayload());
    Feeder feeder(s.server, 20'000);

    // The first hold: a cut to 70 % of the bitrate before it, and the stream goes on.
    ASSERT_TRUE(eventually([&] { return decoded >= 40; }));
    EXPECT_TRUE(s.hooks->failures().empty());
    EXPECT_EQ(s.delegate->count(Kind::disconnected), 0u);
    {
        // Every receipt reports the bitrate; the miss's report is a cut to 70 % of the one before it
        // (normally 8,000,000 to 5,600,000; a loaded machine may have stepped down by 20 % first).
        auto bitrates = s.hooks->bitrates();
        size_t cut = 1;
        while (cut < bitrates.size() && bitrates[cut] >= bitrates[cut - 1] * 0.75)
            ++cut;
        ASSERT_LT(cut, bitrates.size());
        EXPECT_EQ(bitrates[cut], int(bitrates[cut - 1] * 0.7));
    }

    // The second: longer than the allowance and the second chance together.
    ASSERT_TRUE(s.hooks->waitForFailure(1));
    EXPECT_EQ(s.hooks->failures().front(), "receipt deadline");
    EXPECT_TRUE(s.hooks->waitForStatus("Computer response timed out — reconnecting"));
    auto dropped = s.delegate->waitFor(Kind::disconnected);
    ASSERT_TRUE(dropped);
    EXPECT_TRUE(dropped->message == "The phone closed the connection." ||
                dropped->message == "The connection was interrupted. Reconnecting.")
        << dropped->message;

    ASSERT_TRUE(s.hooks->waitForStatus(paired, 2));
    ASSERT_TRUE(s.delegate->waitFor(Kind::streaming, generous, 2));
    EXPECT_LT(s.server.bitrate(), 8'000'000); // the next session starts lower
}

// Without acknowledged frames the phone gives up on the camera: after 10 s in start-up, 2 s later on.
// The server's clock runs ten times faster than real time so that the client's own 10 s and 1 s stall
// rules never come first.
TEST(StreamSession, NoVideoInStartUpAndLater) {
    TestClock clock(TestClock::running);
    Session s(&clock);
    s.start();
    const double paired1 = *s.hooks->waitForStatus(paired);
    std::optional<double> ended;
    while (!(ended = s.hooks->waitForStatus(noVideo, 1, 0.01)))
        clock.advance(0.1);
    EXPECT_GT(*ended - paired1, 10);
    EXPECT_LT(*ended - paired1, 10 + 5);
    ASSERT_TRUE(s.hooks->waitForFailure(1));
    EXPECT_EQ(s.hooks->failures().back(), "noVideo");

    // The client comes back; this time a few frames are acknowledged, then the camera stops.
    ASSERT_TRUE(s.hooks->waitForStatus(paired, 2));
    s.server.setConfig(configPayload());
    {
        Feeder feeder(s.server, 1000, 50);
        ASSERT_TRUE(s.hooks->waitForStatus(sending));
        ASSERT_TRUE(eventually([&] { return s.delegate->decodeCalls().size() >= 3; }));
    }
    ASSERT_TRUE(
        eventually([&] { return s.server.snapshot().receipts == int(s.delegate->decodeCalls().size()); }));
    const double stopped = clock.now();
    while (!(ended = s.hooks->waitForStatus(noVideo, 2, 0.01)))
        clock.advance(0.1);
    EXPECT_GT(*ended - stopped, 1.9);
    EXPECT_LT(*ended - stopped, 2 + 5);
    EXPECT_EQ(s.hooks->failures().back(), "noVideo");
}

// Our phone says it reads key-frame wishes, so a computer whose decoder waits for a key frame gets one
// asked of the encoder, beyond the one every session starts with; one that decodes asks for none.
TEST(StreamSession, TheComputersWishForAKeyFrameReachesThePhonesEncoder) {
    struct Case {
        DecodeResult decoder;
        int keyRequests;
    } cases[] = {{DecodeResult::published, 1}, {DecodeResult::waitingForKey, 2}};
    for (const Case& c : cases) {
        Session s;
        s.delegate->decodeAnswer = c.decoder;
        s.start();
        s.server.setConfig(configPayload());
        Feeder feeder(s.server, 1000);
        ASSERT_TRUE(eventually([&] { return s.server.snapshot().receipts >= 8; })) << describe(c.decoder);
        feeder.stop();
        EXPECT_EQ(s.hooks->keyRequests(), c.keyRequests) << describe(c.decoder);
        EXPECT_TRUE(s.hooks->failures().empty());
    }
}

// Repeated connect, stream and drop cycles leave no descriptor, thread or memory behind. CI runs a
// few; TAVLO_SOAK_CYCLES asks for more.
TEST(StreamSession, SoakLeavesNothingBehind) {
    const char* requested = std::getenv("TAVLO_SOAK_CYCLES");
    const int cycles = requested ? std::max(2, std::atoi(requested)) : 9;
    const Bytes token = randomBytes(16);
    auto hooks = std::make_shared<RecordingHooks>();
    auto server = std::make_unique<StreamServer>(token, Quality::automatic, hooks, 0);
    ASSERT_TRUE(server->start());
    server->setConfig(configPayload());

    size_t descriptors = 0, threads = 0;
    [[maybe_unused]] size_t resident = 0;
    for (int cycle = 0; cycle <= cycles; ++cycle) {
        auto delegate = std::make_shared<RecordingDelegate>();
        const int drop = cycle % 3;
        if (drop == 1)
            delegate->onDecode = [](int64_t pts) {
                if (pts > 100'000)
                    throw std::runtime_error("the decoder gave up");
            };
        StreamClient client(loopback, server->boundPort(), token, delegate);
        client.start();
        {
            Feeder feeder(*server, 30'000, 100);
            ASSERT_TRUE(eventually([&] { return delegate->decodeCalls().size() >= 5; })) << cycle;
            if (drop == 1) {
                ASSERT_TRUE(delegate->waitFor(Kind::disconnected)) << cycle;
            }
            if (drop == 2) {
                // The phone stops its webcam: a new server takes its place.
                server->close();
                server->join();
                ASSERT_TRUE(delegate->waitFor(Kind::disconnected)) << cycle;
            }
        }
        client.stop();
        client.join();
        if (drop == 2) {
            server = std::make_unique<StreamServer>(token, Quality::automatic, hooks, 0);
            ASSERT_TRUE(server->start());
            server->setConfig(configPayload());
        }
        ASSERT_TRUE(eventually([&] { return !server->snapshot().connected; })) << cycle;
        if (cycle == 0) {
            // The first cycle sets up what lives for the process (the global queue's thread and so on).
            descriptors = test::openDescriptors();
            threads = test::threadCount();
            resident = test::residentBytes();
        }
    }
    EXPECT_TRUE(eventually([&] { return test::openDescriptors() == descriptors; }))
        << test::openDescriptors() << " descriptors, " << descriptors << " before";
    EXPECT_TRUE(eventually([&] { return test::threadCount() == threads; }))
        << test::threadCount() << " threads, " << threads << " before";
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Sanitizers keep freed memory aside, so only a plain build can judge growth (ASan checks leaks).
    EXPECT_LT(test::residentBytes(), resident + 32u * 1024 * 1024);
#endif
    server->close();
    server->join();
}

} // namespace
} // namespace tavlo
