#include "TavloCore/sender/StreamServer.h"

#include "StreamSupport.h"
#include "TavloCore/Crypto/ByteHelpers.h"
#include "TavloCore/audio/AudioPayload.h"
#include "TavloCore/net/SocketError.h"
#include "TavloCore/protocol/Handshake.h"
#include "TavloCore/protocol/ProtocolError.h"
#include "TavloCore/protocol/TimingPayload.h"
#include "support/ErrorOf.h"
#include "support/Loopback.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>

namespace tavlo {
namespace {

using test::ackRecord;
using test::ceilingPayload;
using test::configPayload;
using test::errorOf;
using test::eventually;
using test::generous;
using test::loopback;
using test::RecordingHooks;
using test::SecureEnd;
using test::TestClock;
using test::timingPayload;

const std::string ready = "Ready — connect from your computer";
const std::string paired = "Computer paired — waiting for video";
const std::string sending = "Sending video to computer";
const std::string timedOut = "Computer response timed out — reconnecting";
const std::string interrupted = "Connection interrupted — waiting for computer";

// A server with recording hooks on its own clock (frozen unless asked), closed and joined at the end.
struct ServerFixture {
    explicit ServerFixture(TestClock::Mode mode = TestClock::frozen, Quality quality = Quality::automatic)
        : clock(mode), token(randomBytes(16)), hooks(std::make_shared<RecordingHooks>(clock.function())),
          server(std::make_unique<StreamServer>(token, quality, hooks, 0, clock.function())) {}
    ~ServerFixture() {
        server->close();
        server->join();
    }

    void start() {
        ASSERT_TRUE(server->start());
        ASSERT_TRUE(hooks->waitForStatus(ready));
    }

    // A computer that passed the handshake, once the server serves it.
    SecureEnd connect() {
        SecureEnd computer = test::connectComputer(server->boundPort(), token);
        ++sessions;
        if (!hooks->waitForStatus(paired, sessions))
            throw std::runtime_error("the server did not start serving");
        return computer;
    }

    // The next frame record, skipping (and keeping) config and timing records.
    std::optional<WireRecord> nextFrame(SecureEnd& computer, double timeout = generous) {
        for (;;) {
            std::optional<WireRecord> record = computer.read(timeout);
            if (record && record->type == WireRecord::config)
                configs.push_back(record->payload);
            else if (record && record->type == WireRecord::timing)
                timings.push_back(*record);
            else
                return record;
        }
    }

    // The pts of the next frame record, or -1 when none comes.
    int64_t nextPts(SecureEnd& computer) {
        std::optional<WireRecord> frame = nextFrame(computer);
        return frame ? frame->pts : -1;
    }

    bool waitReceipts(int count) {
        return eventually([&] { return server->snapshot().receipts == count; });
    }

    TestClock clock;
    Bytes token;
    std::shared_ptr<RecordingHooks> hooks;
    std::unique_ptr<StreamServer> server;
    size_t sessions = 0;
    std::vector<Bytes> configs;
    std::vector<WireRecord> timings;
};

Bytes payload(size_t size) {
    return test::framePayload(size);
}

// Before the first receipt one frame may be in flight, afterwards two, more once round trips are long;
// the queue holds at most three frames, 4 MiB, and nothing older than 0.1 s, and after any flush only a
// key frame is accepted.
TEST(StreamServer, OfferQueueKeyFramesAndFramesInFlight) {
    ServerFixture f;
    f.start();
    StreamServer& server = *f.server;
    const size_t size = 100'000; // a receipt allowance of 0.35 s

    server.offer(payload(size), 1, true, 0); // nobody to send to: dropped, and nothing asked
    server.offer(payload(size), 2, false, 0);
    EXPECT_EQ(f.hooks->keyRequests(), 0);
    EXPECT_EQ(server.snapshot(), StreamSnapshot{});

    SecureEnd computer = f.connect();
    ASSERT_TRUE(
        eventually([&] { return f.hooks->keyRequests() == 1; })); // asked for right after the handshake

    // A non-key frame first: dropped, and a key frame asked for, at most once per 0.3 s.
    server.offer(payload(size), 10, false, 0);
    EXPECT_EQ(f.hooks->keyRequests(), 2);
    f.clock.advance(0.2);
    server.offer(payload(size), 11, false, 0);
    EXPECT_EQ(f.hooks->keyRequests(), 2);
    f.clock.advance(0.15);
    server.offer(payload(size), 12, false, 0);
    EXPECT_EQ(f.hooks->keyRequests(), 3);

    // Without a configuration the frame taken from the queue is dropped and a key frame asked for.
    f.clock.advance(0.35);
    server.offer(payload(size), 13, true, 0);
    ASSERT_TRUE(eventually([&] { return f.hooks->keyRequests() == 4; }));
    EXPECT_FALSE(computer.read(0.3));

    server.setConfig(configPayload());
    server.offer(payload(size), 20, true, 90);
    std::optional<WireRecord> config = computer.read();
    ASSERT_TRUE(config);
    // Timing in every ack (0x02), and key-frame wishes in them are read (0x04).
    EXPECT_EQ(*config, (WireRecord{WireRecord::config, 0x06, 0, configPayload()}));
    std::optional<WireRecord> first = computer.read();
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, (WireRecord{WireRecord::frame, 0x0B, 20, payload(size)}));

    // Start-up: one frame in flight until the first receipt.
    server.offer(payload(size), 21, true, 0);
    EXPECT_FALSE(computer.read(0.3));
    computer.send(ackRecord(20));
    ASSERT_TRUE(f.hooks->waitForStatus(sending));
    EXPECT_EQ(f.nextPts(computer), 21);

    // Then two.
    server.offer(payload(size), 22, true, 0);
    EXPECT_EQ(f.nextPts(computer), 22);
    server.offer(payload(size), 23, true, 0);
    EXPECT_FALSE(computer.read(0.3));

    // A frame offered while three wait flushes them; not a key frame, it is dropped too.
    server.offer(payload(size), 24, true, 0);
    server.offer(payload(size), 25, true, 0);
    server.offer(payload(size), 26, false, 0);
    server.offer(payload(size), 27, true, 0); // queued alone
    computer.send(ackRecord(21));
    EXPECT_EQ(f.nextPts(computer), 27);

    // A queued frame older than 0.1 s when its turn comes goes with the whole queue.
    server.offer(payload(size), 28, true, 0);
    f.clock.advance(0.125);
    computer.send(ackRecord(22));
    EXPECT_FALSE(computer.read(0.3));
    server.offer(payload(size), 29, false, 0); // a key frame is awaited again
    server.offer(payload(size), 30, true, 0);
    EXPECT_EQ(f.nextPts(computer), 30);

    // So does one that an offer finds too old.
    server.offer(payload(size), 31, true, 0);
    f.clock.advance(0.125);
    server.offer(payload(size), 32, true, 0);
    computer.send(ackRecord(27));
    EXPECT_EQ(f.nextPts(computer), 32);

    // Those waits were round trips of 125 ms for the frames in flight: after the third, the smoothed
    // round trip holds a frame period, and three frames may be in flight.
    computer.send(ackRecord(30));
    ASSERT_TRUE(f.waitReceipts(5));
    server.offer(payload(size), 33, true, 0);
    EXPECT_EQ(f.nextPts(computer), 33);
    server.offer(payload(size), 34, true, 0);
    EXPECT_EQ(f.nextPts(computer), 34);

    // Beyond 4 MiB queued, the queue flushes.
    server.offer(payload(3'000'000), 35, true, 0);
    server.offer(payload(1'500'000), 36, true, 0);
    computer.send(ackRecord(32));
    std::optional<WireRecord> large = f.nextFrame(computer);
    ASSERT_TRUE(large);
    EXPECT_EQ(large->pts, 36);
    EXPECT_EQ(large->payload.size(), 1'500'000u);

    // The largest payload a record can carry is sent; one byte more is dropped.
    computer.send(ackRecord(33));
    computer.send(ackRecord(34));
    computer.send(ackRecord(36));
    ASSERT_TRUE(f.waitReceipts(9));
    server.offer(payload(4'194'293), 37, true, 0);
    EXPECT_FALSE(computer.read(0.3));
    server.offer(payload(4'194'292), 38, true, 0);
    std::optional<WireRecord> largest = f.nextFrame(computer);
    ASSERT_TRUE(largest);
    EXPECT_EQ(largest->pts, 38);
    EXPECT_EQ(largest->payload.size(), 4'194'292u);
    computer.send(ackRecord(38));
    ASSERT_TRUE(f.waitReceipts(10));

    EXPECT_TRUE(f.hooks->failures().empty());
    EXPECT_TRUE(f.configs.empty()); // the configuration went out once, before the first frame
}

TEST(StreamServer, ConfigurationIsSentBeforeTheFirstFrameAndWhenItChanges) {
    ServerFixture f;
    f.start();
    StreamServer& server = *f.server;
    const Bytes a = configPayload(1920, 1080, 30);
    const Bytes b = configPayload(1280, 720, 60);
    const Bytes tooShort(8, 7);

    SecureEnd computer = f.connect();
    auto exchange = [&](int64_t pts) {
        server.offer(payload(1000), pts, true, 0);
        std::optional<WireRecord> frame = f.nextFrame(computer);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->pts, pts);
        computer.send(ackRecord(pts));
    };
    server.setConfig(a);
    exchange(1);
    server.setConfig(a); // the same bytes: not sent again
    exchange(2);
    server.setConfig(b);
    exchange(3);
    server.setConfig(tooShort); // sent as it is: the server does not judge configurations
    exchange(4);
    EXPECT_EQ(f.configs, (std::vector<Bytes>{a, b, tooShort}));

    // A new connection gets the current configuration before its first frame.
    computer.connection->close();
    ASSERT_TRUE(f.hooks->waitForStatus(interrupted));
    SecureEnd second = f.connect();
    server.offer(payload(1000), 5, true, 0);
    std::optional<WireRecord> config = second.read();
    ASSERT_TRUE(config);
    EXPECT_EQ(config->type, WireRecord::config);
    EXPECT_EQ(config->payload, tooShort);
}

Bytes rawLength(uint32_t length, size_t body) {
    Bytes out(4 + body, 0x33);
    BigEndian::write32(out.data(), length);
    return out;
}

// What a computer answers to its first frame, and how the session ends. One server serves all cases
// in turn: after every ending it listens again.
TEST(StreamServer, ReceiptChecks) {
    struct Case {
        const char* name;
        std::function<void(SecureEnd&, int64_t pts)> answer;
        const char* failure; // nullptr: accepted
    };
    auto ackWith = [](size_t size) {
        return [size](SecureEnd& c, int64_t pts) { c.send(ackRecord(pts, 1, Bytes(size, 0))); };
    };
    const Case cases[] = {
        {"an empty payload", ackWith(0), nullptr},
        {"only a ceiling", ackWith(4), nullptr},
        {"timing", ackWith(12), nullptr},
        {"more than timing", ackWith(20), nullptr},
        {"a foreign record first",
         [](SecureEnd& c, int64_t pts) {
             c.send(WireRecord{WireRecord::config, 0, 0, {}});
             c.send(ackRecord(pts));
         },
         nullptr},
        {"a wrong pts", [](SecureEnd& c, int64_t pts) { c.send(ackRecord(pts + 1)); }, "receiptMismatch"},
        {"1 byte", ackWith(1), "receiptMismatch"},
        {"3 bytes", ackWith(3), "receiptMismatch"},
        {"5 bytes", ackWith(5), "receiptMismatch"},
        {"8 bytes", ackWith(8), "receiptMismatch"},
        {"11 bytes", ackWith(11), "receiptMismatch"},
        {"length 27", [](SecureEnd& c, int64_t) { c.sendRaw(rawLength(27, 27)); }, "invalidRecord"},
        {"length 1041", [](SecureEnd& c, int64_t) { c.sendRaw(rawLength(1041, 0)); }, "invalidRecord"},
        {"a record that does not open", [](SecureEnd& c, int64_t) { c.sendRaw(rawLength(40, 40)); },
         "authenticationFailed"},
    };
    ServerFixture f;
    f.start();
    f.server->setConfig(configPayload());
    int64_t pts = 1000;
    for (const Case& c : cases) {
        const size_t failuresBefore = f.hooks->failures().size();
        const size_t interruptedBefore = f.hooks->count(interrupted);
        SecureEnd computer = f.connect();
        f.server->offer(payload(1000), ++pts, true, 0);
        std::optional<WireRecord> frame = f.nextFrame(computer);
        ASSERT_TRUE(frame) << c.name;
        c.answer(computer, pts);
        if (c.failure) {
            ASSERT_TRUE(f.hooks->waitForFailure(failuresBefore + 1)) << c.name;
            EXPECT_EQ(f.hooks->failures().back(), c.failure) << c.name;
            ASSERT_TRUE(f.hooks->waitForStatus(interrupted, interruptedBefore + 1)) << c.name;
        } else {
            ASSERT_TRUE(eventually([&] { return f.server->snapshot().receipts == 1; })) << c.name;
            EXPECT_EQ(f.hooks->failures().size(), failuresBefore) << c.name;
            computer.connection->close();
            ASSERT_TRUE(f.hooks->waitForFailure(failuresBefore + 1)) << c.name;
            ASSERT_TRUE(f.hooks->waitForStatus(interrupted, interruptedBefore + 1)) << c.name;
        }
    }

    // Handshake faults are pairing failures.
    struct Fault {
        const char* name;
        std::function<void(TCPConnection&)> run;
        const char* failure;
    };
    const Fault faults[] = {
        {"a wrong token",
         [](TCPConnection& c) {
             EXPECT_THROW(Handshake::computer(c, randomBytes(16), 5), Error<ProtocolError>);
         },
         "wrongKey"},
        {"a hello of another protocol", [](TCPConnection& c) { c.writeAll(ascii("TVL3abcd"), 5); },
         "unsupportedClient"},
    };
    for (const Fault& fault : faults) {
        const size_t failuresBefore = f.hooks->failures().size();
        const size_t pairingBefore = f.hooks->count("Pairing failed. Copy the current connection link.");
        auto connection = TCPConnection::connect(loopback, f.server->boundPort(), 5);
        fault.run(*connection);
        ASSERT_TRUE(f.hooks->waitForFailure(failuresBefore + 1)) << fault.name;
        EXPECT_EQ(f.hooks->failures().back(), fault.failure) << fault.name;
        EXPECT_TRUE(
            f.hooks->waitForStatus("Pairing failed. Copy the current connection link.", pairingBefore + 1));
    }
}

// A missed start-up deadline ends the session. Later, the first missed deadline flushes the queue, asks
// for a key frame and cuts the bitrate; the frames in flight get another allowance of at least a second,
// and only a second miss ends the session. A receipt in between makes the next miss a first one again.
TEST(StreamServer, APeerThatNeverAcknowledges) {
    ServerFixture f;
    f.start();
    f.server->setConfig(configPayload());

    SecureEnd first = f.connect();
    f.server->offer(payload(1000), 1, true, 0);
    ASSERT_TRUE(f.nextFrame(first));
    f.clock.advance(4.875); // the start-up frame has 5 s
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(f.hooks->failures().empty());
    f.clock.advance(0.125);
    ASSERT_TRUE(f.hooks->waitForFailure(1));
    EXPECT_EQ(f.hooks->failures().back(), "receipt deadline");
    ASSERT_TRUE(f.hooks->waitForStatus(timedOut));
    EXPECT_TRUE(f.hooks->bitrates().empty());
    EXPECT_EQ(f.server->bitrate(), 8'000'000);

    SecureEnd second = f.connect();
    f.server->offer(payload(1000), 2, true, 0);
    ASSERT_TRUE(f.nextFrame(second));
    second.send(ackRecord(2));
    ASSERT_TRUE(f.hooks->waitForStatus(sending));
    f.server->offer(payload(1000), 3, true, 0);
    ASSERT_TRUE(f.nextFrame(second));
    f.server->offer(payload(1000), 4, true, 0); // waits in the queue: two frames may be in flight
    ASSERT_TRUE(f.nextFrame(second));
    f.server->offer(payload(1000), 5, true, 0);
    const int keyRequests = f.hooks->keyRequests();
    f.clock.advance(0.25); // a 1000-byte frame has 0.251 s
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(f.hooks->bitrates().empty());
    f.clock.advance(1.0 / 256);
    ASSERT_TRUE(eventually([&] { return !f.hooks->bitrates().empty(); }));
    EXPECT_EQ(f.hooks->bitrates(), std::vector<int>{5'600'000});
    EXPECT_EQ(f.hooks->keyRequests(), keyRequests + 1);
    EXPECT_EQ(f.hooks->failures().size(), 1u);
    // The queue went: a delta frame now is refused until a key frame comes.
    f.server->offer(payload(1000), 6, false, 0);
    second.send(ackRecord(3));
    EXPECT_FALSE(second.read(0.3));
    ASSERT_TRUE(f.waitReceipts(2));

    // The receipt for frame 3 ended the recovery: frame 4's second allowance (a second from the miss)
    // runs on, and a miss of it is a first miss again.
    f.clock.advance(0.875);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(f.hooks->bitrates().size(), 2u);
    f.clock.advance(0.25);
    ASSERT_TRUE(eventually([&] { return f.hooks->bitrates().size() == 3; }));
    EXPECT_EQ(f.hooks->bitrates().back(), 3'919'999);
    EXPECT_EQ(f.hooks->failures().size(), 1u);

    // Nothing comes within the second allowance: the session ends, without another cut.
    f.clock.advance(0.875);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(f.hooks->failures().size(), 1u);
    f.clock.advance(0.25);
    ASSERT_TRUE(f.hooks->waitForFailure(2));
    EXPECT_EQ(f.hooks->failures().back(), "receipt deadline");
    ASSERT_TRUE(f.hooks->waitForStatus(timedOut, 2));
    EXPECT_EQ(f.server->bitrate(), 3'919'999);
}

// A computer that stops reading blocks the writes; the frame's receipt deadline ends the session.
TEST(StreamServer, APeerThatStopsReading) {
    ServerFixture f(TestClock::running);
    f.start();
    f.server->setConfig(configPayload());
    SecureEnd computer = f.connect();
    std::atomic<bool> feeding{true};
    auto feeder = std::async(std::launch::async, [&] {
        for (int64_t pts = 0; feeding; pts += 33'333) {
            f.server->offer(payload(1'000'000), pts, true, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    std::optional<WireRecord> frame = f.nextFrame(computer);
    ASSERT_TRUE(frame);
    computer.send(ackRecord(frame->pts));
    // From here on the computer reads nothing.
    ASSERT_TRUE(f.hooks->waitForFailure(1));
    EXPECT_EQ(f.hooks->failures().back(), "receipt deadline");
    EXPECT_TRUE(f.hooks->waitForStatus(timedOut));
    EXPECT_TRUE(eventually([&] { return f.hooks->bitrates() == std::vector<int>{5'600'000}; }));

    // The server listens again.
    SecureEnd next = f.connect();
    feeding = false;
    feeder.get();
}

// A positive ceiling in a receipt caps the reported bitrate, never below 800,000 bit/s.
TEST(StreamServer, ReceiptCeilings) {
    ServerFixture f;
    f.start();
    f.server->setConfig(configPayload());
    SecureEnd computer = f.connect();
    f.server->offer(payload(1000), 0, true, 0);
    ASSERT_TRUE(f.nextFrame(computer));
    computer.send(ackRecord(0, 0, ceilingPayload(500'000))); // the start-up receipt changes no bitrate
    ASSERT_TRUE(f.hooks->waitForStatus(sending));

    struct Case {
        Bytes payload;
        int reported;
    };
    const Case cases[] = {
        {ceilingPayload(500'000), 800'000},
        {ceilingPayload(0), 8'000'000},
        {ceilingPayload(-5), 8'000'000},
        {ceilingPayload(2'000'000), 2'000'000},
        {ceilingPayload(9'000'000), 8'000'000},
        {timingPayload(1'500'000, 0, 0), 1'500'000},
        {{}, 8'000'000},
    };
    int64_t pts = 0;
    size_t reports = 0;
    for (const Case& c : cases) {
        f.server->offer(payload(1000), ++pts, true, 0);
        ASSERT_TRUE(f.nextFrame(computer));
        computer.send(ackRecord(pts, 0, c.payload));
        ASSERT_TRUE(eventually([&] { return f.hooks->bitrates().size() == reports + 1; }));
        EXPECT_EQ(f.hooks->bitrates().back(), c.reported) << pts;
        ++reports;
    }
    EXPECT_EQ(f.server->bitrate(), 8'000'000); // the controller itself is untouched
}

// After each metering window the phone tells the computer its share of the delay in a timing record:
// from the frame's capture (its pts, on the server's clock) to its sending, and the receipts' round
// trip less the computer's processing, both smoothed. Nothing before the first timed window; the record
// is no frame: it takes no place in flight and wants no receipt.
TEST(StreamServer, TimingRecordsFollowEachMeteringWindow) {
    ServerFixture f;
    f.start();
    f.server->setConfig(configPayload());
    SecureEnd computer = f.connect();
    auto capturedAgo = [&](double seconds) { return int64_t(std::llround((f.clock.now() - seconds) * 1e6)); };
    f.server->offer(payload(1000), capturedAgo(0.02), true, 0);
    std::optional<WireRecord> first = f.nextFrame(computer);
    ASSERT_TRUE(first);
    computer.send(ackRecord(first->pts)); // the start-up receipt: no timing sample, the window restarts
    ASSERT_TRUE(f.waitReceipts(1));

    // A frame every 0.25 s, captured 20 ms before it is offered and sent, acknowledged 10 ms after it
    // was sent with 2 ms of the computer's processing: a window closes with every fourth receipt.
    std::vector<size_t> timingsSeen; // timing records read before each frame
    constexpr int frames = 12;
    for (int k = 1; k <= frames; ++k) {
        f.clock.advance(0.24);
        f.server->offer(payload(1000), capturedAgo(0.02), true, 0);
        std::optional<WireRecord> frame = f.nextFrame(computer);
        ASSERT_TRUE(frame) << k;
        ASSERT_EQ(frame->type, WireRecord::frame) << k;
        timingsSeen.push_back(f.timings.size());
        f.clock.advance(0.01);
        computer.send(ackRecord(frame->pts, 0, timingPayload(0, 2000)));
        ASSERT_TRUE(f.waitReceipts(k + 1)) << k;
    }
    // The last window's record follows the last receipt.
    std::optional<WireRecord> last = computer.read();
    ASSERT_TRUE(last);
    ASSERT_EQ(last->type, WireRecord::timing);
    f.timings.push_back(*last);
    EXPECT_EQ(timingsSeen, (std::vector<size_t>{0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2}));
    ASSERT_EQ(f.timings.size(), 3u);
    for (size_t i = 0; i < f.timings.size(); ++i) {
        const WireRecord& record = f.timings[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(record.flags, 0);
        EXPECT_EQ(record.pts, 0);
        std::optional<TimingPayload> timing = TimingPayload::decode(record.payload);
        ASSERT_TRUE(timing);
        EXPECT_TRUE(timing->valid);
        // Smoothed from 0 with a fifth of every sample: after n samples a fraction 1 - 0.8^n of it.
        const double reached = 1 - std::pow(0.8, 4.0 * double(i + 1));
        EXPECT_NEAR(timing->captureToSendUs, 20'000 * reached, 2);
        EXPECT_NEAR(timing->transferUs, 8'000 * reached, 2);
    }
    // Neither the start-up nor the timing records disturbed the receipts' order.
    EXPECT_EQ(f.hooks->failures(), std::vector<std::string>{});
    EXPECT_EQ(f.server->snapshot().receipts, frames + 1);
}

// Sound is not paced by the receipts: packets go out while a frame awaits its receipt, in the order
// offered, and take no receipt themselves. Packets offered while no computer is served are dropped.
TEST(StreamServer, AudioGoesOutBesideTheFramesWithoutReceipts) {
    ServerFixture f;
    f.start();
    f.server->setConfig(configPayload());
    f.server->offerAudio(Bytes{0xf8, 0x01}, 1); // nobody served yet
    SecureEnd computer = f.connect();
    f.server->offerAudio(Bytes{}, 2);           // no packet
    f.server->offerAudio(Bytes(1276, 0xf8), 3); // larger than any Opus packet
    f.server->offer(payload(1000), 1000, true, 0);
    std::optional<WireRecord> frame = f.nextFrame(computer);
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->type, WireRecord::frame);

    // The start-up window holds one frame, so the next one waits for the receipt; sound does not.
    f.server->offer(payload(1000), 2000, true, 0);
    const std::vector<AudioPayload> sent = {
        {20'000, Bytes{0xf8, 0xff, 0xfe}}, {40'000, Bytes(1275, 0x7a)}, {-5, Bytes{0x08}}};
    for (const AudioPayload& audio : sent)
        f.server->offerAudio(audio.packet, audio.captureUs);
    for (const AudioPayload& audio : sent) {
        std::optional<WireRecord> record = computer.read();
        ASSERT_TRUE(record);
        ASSERT_EQ(record->type, WireRecord::audio);
        EXPECT_EQ(record->flags, 0);
        EXPECT_EQ(record->pts, 0);
        EXPECT_EQ(AudioPayload::decode(record->payload), audio);
    }
    EXPECT_EQ(f.server->snapshot().receipts, 0);

    computer.send(ackRecord(frame->pts));
    std::optional<WireRecord> second = f.nextFrame(computer);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->type, WireRecord::frame);
    EXPECT_EQ(second->pts, 2000);
    computer.send(ackRecord(second->pts));
    ASSERT_TRUE(f.waitReceipts(2));
    EXPECT_EQ(f.hooks->failures(), std::vector<std::string>{});
}

// A receipt that says the computer's decoder needs a key frame asks the encoder for one, throttled
// like every other request.
TEST(StreamServer, AReceiptThatWantsAKeyFrameAsksTheEncoder) {
    ServerFixture f;
    f.start();
    f.server->setConfig(configPayload());
    SecureEnd computer = f.connect();
    f.server->offer(payload(1000), 0, true, 0);
    ASSERT_TRUE(f.nextFrame(computer));
    computer.send(ackRecord(0, 0, {}));
    ASSERT_TRUE(f.hooks->waitForStatus(sending));
    const int before = f.hooks->keyRequests();

    f.server->offer(payload(1000), 1, true, 0);
    ASSERT_TRUE(f.nextFrame(computer));
    computer.send(ackRecord(1, 1, {})); // healthy, no wish
    ASSERT_TRUE(eventually([&] { return f.hooks->bitrates().size() == 1; }));
    f.clock.advance(0.35); // past the throttle, with nothing in flight
    f.server->offer(payload(1000), 2, true, 0);
    ASSERT_TRUE(f.nextFrame(computer));
    EXPECT_EQ(f.hooks->keyRequests(), before);
    computer.send(ackRecord(2, 1 | WireRecord::keyFrameWanted, {}));
    EXPECT_TRUE(eventually([&] { return f.hooks->keyRequests() == before + 1; }));
}

// The snapshot's level and advice through a session, on a frozen clock that the computer moves on by
// 1/32 s before each receipt (32 receipts a second, each round trip 31.25 ms).
TEST(StreamServer, SnapshotLevelsAndAdvice) {
    ServerFixture f;
    StreamServer& server = *f.server;
    EXPECT_EQ(server.snapshot(), StreamSnapshot{});
    f.start();
    EXPECT_EQ(server.snapshot(), StreamSnapshot{});
    EXPECT_NE(server.boundPort(), 0);

    SecureEnd computer = f.connect();
    EXPECT_EQ(server.snapshot(), (StreamSnapshot{true, false, 0, 0, 0, HealthAdvice::waiting, 0}));
    server.setConfig(configPayload(1920, 1080, 30));

    // Every frame is a byte larger than the one before, so that each metering window's rate differs.
    auto sizeOf = [](int pts) { return size_t(5000 + pts); };
    int receipts = 0;
    double elapsed = 0; // on the test clock since the start of this script
    auto roundTrip = [&](uint8_t health, Bytes ackPayload = {}, double step = 1.0 / 32) {
        server.offer(payload(sizeOf(receipts)), receipts, true, 0);
        std::optional<WireRecord> frame = f.nextFrame(computer);
        ASSERT_TRUE(frame);
        f.clock.advance(step);
        elapsed += step;
        computer.send(ackRecord(frame->pts, health, std::move(ackPayload)));
        ASSERT_TRUE(f.waitReceipts(++receipts));
    };
    auto advice = [&] { return std::string(adviceText(server.snapshot().advice)); };
    auto level = [&] { return server.snapshot().health; };

    roundTrip(0);
    EXPECT_EQ(server.snapshot(), (StreamSnapshot{true, false, 0, 0, 0, HealthAdvice::measuring, 1}));

    // Metering restarts at the first receipt; the first window closes a second later.
    for (int i = 0; i < 32; ++i)
        roundTrip(0);
    StreamSnapshot measured = server.snapshot();
    EXPECT_TRUE(measured.measured);
    EXPECT_DOUBLE_EQ(measured.deliveredFps, 32);
    size_t windowBytes = 0;
    for (int pts = 1; pts <= 32; ++pts)
        windowBytes += sizeOf(pts);
    EXPECT_DOUBLE_EQ(measured.sendingMbps, double(windowBytes) * 8 / 1e6);
    EXPECT_EQ(measured.health, 0); // fewer than 300 receipts and no level from the computer
    EXPECT_EQ(measured.advice, HealthAdvice::waiting);

    // The computer's own level wins, undebounced, unless its receipts stop for more than 0.7 s.
    roundTrip(2);
    EXPECT_EQ(level(), 2);
    EXPECT_EQ(advice(), "Video is delayed. Move closer to Wi-Fi or try USB.");
    const double toEighth = 0.125 - std::fmod(elapsed, 0.125); // so that the receipt falls on a whole ms
    roundTrip(2, {}, toEighth == 0.125 ? 0.125 : toEighth);
    f.clock.advance(0.7005);
    EXPECT_EQ(level(), 2);
    f.clock.advance(0.001);
    EXPECT_EQ(level(), 3);
    elapsed += 0.7015;

    // A computer that decodes slowly: its processing time in the receipts, 50 of 62.5 ms.
    for (int i = 0; i < 8; ++i)
        roundTrip(2, timingPayload(0, 50'000), 1.0 / 16);
    EXPECT_EQ(level(), 2);
    EXPECT_EQ(advice(), "Computer is decoding slowly. Close busy apps on the computer.");
    server.setConfig(configPayload(3840, 2160, 30));
    EXPECT_EQ(advice(), "Computer is decoding slowly. Try Automatic (1080p).");
    server.setConfig(Bytes(8, 0)); // too short to carry a width: the last one stays
    EXPECT_EQ(advice(), "Computer is decoding slowly. Try Automatic (1080p).");
    server.setConfig(configPayload(1920, 1080, 30));

    // Without the computer's level the phone judges for itself, once 300 receipts have come.
    while (receipts < 299)
        roundTrip(0);
    EXPECT_EQ(level(), 0);
    EXPECT_EQ(advice(), "Waiting for your computer");
    roundTrip(0);
    EXPECT_EQ(level(), 1);
    EXPECT_EQ(advice(), "Connection is healthy");

    // Receipts stop right after a metering window closed: bad at once. When they come back, recovery
    // is shown only after a steady 4 s.
    for (double rate = server.snapshot().sendingMbps; server.snapshot().sendingMbps == rate;)
        roundTrip(0);
    EXPECT_EQ(level(), 1);
    f.clock.advance(0.7015);
    elapsed += 0.7015;
    EXPECT_EQ(level(), 3);
    EXPECT_EQ(advice(), "Video is delayed. Move closer to Wi-Fi or try USB.");
    roundTrip(0);
    EXPECT_EQ(level(), 3);
    EXPECT_EQ(advice(), "Stream is recovering. Checking stability...");
    const double recovering = elapsed;
    while (level() != 1 && elapsed - recovering < 20)
        roundTrip(0);
    EXPECT_EQ(level(), 1);
    EXPECT_GE(elapsed - recovering, 4.0);
    EXPECT_EQ(advice(), "Connection is healthy");

    // The computer leaves: back to waiting, the receipts of the last session still counted.
    computer.connection->close();
    ASSERT_TRUE(f.hooks->waitForStatus(interrupted));
    ASSERT_TRUE(eventually([&] { return !server.snapshot().connected; }));
    EXPECT_EQ(server.snapshot(), (StreamSnapshot{false, false, 0, 0, 0, HealthAdvice::waiting, receipts}));
}

// Connections that never speak hold back nobody: every handshake runs on its own, and when an address
// has no place left the oldest silent connection gives way. Nobody is told about them.
TEST(StreamServer, IdleConnectionsNeverLockOutTheComputer) {
    ServerFixture f(TestClock::running);
    f.start();
    const uint16_t port = f.server->boundPort();
    std::vector<std::unique_ptr<TCPConnection>> idle;
    for (int i = 0; i < 8; ++i)
        idle.push_back(TCPConnection::connect(loopback, port, 5));
    SecureEnd computer = f.connect(); // throws when it is not served
    ASSERT_TRUE(f.hooks->waitForStatus(paired));

    // Of the eight idle ones (all from this address), the oldest gave way: they are closed by the phone.
    int closedByPhone = 0;
    for (auto& c : idle) {
        try {
            c->readExact(1, 0.05, 0.05);
        } catch (const Error<SocketError>& e) {
            closedByPhone += e.value == SocketError::closed() ? 1 : 0;
        }
    }
    EXPECT_GE(closedByPhone, 5);

    // The session is over; the idle ones are dropped after their hello deadline, without a word. Nor is
    // one that connects and leaves without a byte a pairing failure.
    computer.connection->close();
    ASSERT_TRUE(f.hooks->waitForStatus(interrupted));
    const auto statuses = f.hooks->statuses();
    TCPConnection::connect(loopback, port, 5)->close();
    std::this_thread::sleep_for(std::chrono::milliseconds(2300));
    for (auto& c : idle)
        EXPECT_THROW(c->readExact(1, 0.05, 0.05), Error<SocketError>);
    EXPECT_EQ(f.hooks->statuses(), statuses);
    EXPECT_EQ(f.hooks->failures(), std::vector<std::string>{"socket closed"});

    // Connections stalled mid-hello give way too once no silent one is left: four fill this address, a
    // fifth takes the place of the oldest, which the phone closes without a word, and the other four are
    // reported when their handshakes time out.
    std::vector<std::unique_ptr<TCPConnection>> stalled;
    for (int i = 0; i < 5; ++i) {
        stalled.push_back(TCPConnection::connect(loopback, port, 5));
        stalled.back()->writeAll(ascii("TV"), 5);
        ASSERT_TRUE(eventually([&] { return f.hooks->peers().size() == 8 + 1 + 1 + size_t(i) + 1; }));
    }
    EXPECT_EQ(errorOf<SocketError>([&] { stalled[0]->readExact(1, 1, 1); }), SocketError::closed());
    ASSERT_TRUE(f.hooks->waitForFailure(1 + 4))
        << ::testing::PrintToString(f.hooks->failures()) << ::testing::PrintToString(f.hooks->statuses());
    EXPECT_EQ(f.hooks->failures(),
              (std::vector<std::string>{"socket closed", "socket timed out", "socket timed out",
                                        "socket timed out", "socket timed out"}));
    EXPECT_TRUE(f.hooks->waitForStatus(timedOut, 4)); // each reported right after its failure
    EXPECT_EQ(f.hooks->count("Pairing failed. Copy the current connection link."), 0u);
}

// Half-finished handshakes from as many addresses as the phone has places, or many more, cost a
// computer that comes afterwards no more than a moment: the oldest of them give way.
TEST(StreamServer, HalfFinishedHandshakesFromManyAddressesNeverHoldTheComputerBack) {
    for (const size_t count : {size_t(20), size_t(200)}) {
        ServerFixture f(TestClock::running);
        f.start();
        const uint16_t port = f.server->boundPort();
        std::vector<std::unique_ptr<TCPConnection>> stalled;
        for (size_t i = 0; i < count; ++i) {
            stalled.push_back(test::connectFrom(0x7F000100 + uint32_t(i), port));
            stalled.back()->writeAll(ascii("TV"), 5);
            // One at a time: a burst would overflow the listener's short backlog, and the kernel's
            // retries of the dropped ones take a second each.
            ASSERT_TRUE(eventually([&] { return f.hooks->peers().size() == i + 1; })) << i;
        }

        const double start = monotonicNow();
        SecureEnd computer = f.connect(); // throws when it is not served
        EXPECT_LT(monotonicNow() - start, 1) << count << " half-finished handshakes";
        // The places went to the newest: the oldest connections were closed by the phone.
        EXPECT_EQ(errorOf<SocketError>([&] { stalled[0]->readExact(1, 1, 1); }), SocketError::closed());
    }
}

TEST(StreamServer, Lifecycle) {
    // A port in use: start() fails, says so, and starts nothing.
    {
        TCPListener occupied(0);
        auto hooks = std::make_shared<RecordingHooks>();
        StreamServer server(randomBytes(16), Quality::automatic, hooks, occupied.port());
        EXPECT_FALSE(server.start());
        EXPECT_EQ(hooks->statuses(), std::vector<std::string>{"Cannot open connection. Stop and try again."});
        EXPECT_EQ(server.boundPort(), 0);
        server.join(); // no thread to wait for
    }
    // Refused addresses are closed unserved.
    {
        ServerFixture f;
        f.start();
        f.hooks->acceptAll = false;
        EXPECT_THROW(test::connectComputer(f.server->boundPort(), f.token), Error<SocketError>);
        EXPECT_EQ(f.hooks->peers(), std::vector<uint32_t>{loopback});
        EXPECT_EQ(f.hooks->count(paired), 0u);
    }
    // A second computer is proven at once, but served only when the first one's session is over.
    {
        ServerFixture f;
        f.start();
        f.server->setConfig(configPayload());
        SecureEnd first = f.connect();
        SecureEnd second = test::connectComputer(f.server->boundPort(), f.token);
        f.server->offer(payload(100), 1, true, 0);
        EXPECT_FALSE(second.read(0.3));
        EXPECT_EQ(f.hooks->count(paired), 1u);
        first.connection->close();
        EXPECT_TRUE(f.hooks->waitForStatus(paired, 2));
        f.server->offer(payload(100), 2, true, 0);
        EXPECT_EQ(f.nextPts(second), 2);
    }
    // close() during a handshake reports nothing and ends the transport thread.
    {
        ServerFixture f;
        f.start();
        auto connection = TCPConnection::connect(loopback, f.server->boundPort(), 5);
        ASSERT_TRUE(eventually([&] { return f.hooks->peers().size() == 1; }));
        f.server->close();
        f.server->join();
        EXPECT_EQ(f.hooks->statuses(), std::vector<std::string>{ready});
        EXPECT_TRUE(f.hooks->failures().empty());
        EXPECT_THROW(connection->readExact(1, generous, generous), Error<SocketError>);
    }
    // A closed server cannot be restarted: start() opens a listener, but the accept loop ends at once.
    {
        ServerFixture f;
        f.server->close();
        EXPECT_TRUE(f.server->start());
        f.server->join();
        EXPECT_EQ(f.hooks->statuses(), std::vector<std::string>{ready});
        EXPECT_THROW(TCPConnection::connect(loopback, f.server->boundPort(), 2), Error<SocketError>);
    }
    // Hooks that are gone are skipped: the server accepts nobody but keeps running.
    {
        auto hooks = std::make_shared<RecordingHooks>();
        StreamServer server(randomBytes(16), Quality::hd720, hooks, 0);
        ASSERT_TRUE(server.start());
        hooks.reset();
        EXPECT_THROW(test::connectComputer(server.boundPort(), randomBytes(16)), Error<SocketError>);
        server.offer(payload(100), 0, false, 0);
        EXPECT_EQ(server.bitrate(), 4'000'000);
        server.close();
        server.join();
    }
}

} // namespace
} // namespace tavlo
