#include "TavloCore/receiver/StreamClient.h"

#include "StreamSupport.h"
#include "TavloCore/Crypto/ByteHelpers.h"
#include "TavloCore/net/SocketError.h"
#include "TavloCore/protocol/Handshake.h"
#include "TavloCore/protocol/ProtocolError.h"
#include "TavloCore/protocol/TimingPayload.h"
#include "support/ErrorOf.h"
#include "support/Loopback.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

namespace tavlo {
namespace {

using test::ackRecord;
using test::configPayload;
using test::configRecord;
using test::frameRecord;
using test::generous;
using test::loopback;
using test::RecordingDelegate;
using test::ScriptedPhone;
using test::SecureEnd;
using test::TestClock;
using Kind = StreamClient::Event::Kind;
using Event = StreamClient::Event;

const std::string stoppedResponding = "The phone stopped responding. Reconnecting.";
const std::string interrupted = "The connection was interrupted. Reconnecting.";

// One client against one scripted phone, stopped and joined at the end. Tests set the delegate's
// behaviour, then start().
struct Fixture {
    explicit Fixture(TestClock::Mode mode = TestClock::running)
        : clock(mode), token(randomBytes(16)), phone(token),
          delegate(std::make_shared<RecordingDelegate>(clock.function())),
          client(std::make_unique<StreamClient>(loopback, phone.port(), token, delegate, clock.function())) {}
    ~Fixture() { finish(); }

    void start() { client->start(); }

    void finish() {
        if (client) {
            client->stop();
            client->join();
            client.reset();
        }
    }

    TestClock clock;
    Bytes token;
    ScriptedPhone phone;
    std::shared_ptr<RecordingDelegate> delegate;
    std::unique_ptr<StreamClient> client;
};

std::vector<Kind> kinds(const std::vector<Event>& events) {
    std::vector<Kind> out;
    for (const Event& event : events)
        out.push_back(event.kind);
    return out;
}

// The main path of one connection, on a frozen clock: the phone moves time 1/32 s per frame, so the
// first 2-second window closes exactly at the 64th frame after the first decoded one.
TEST(StreamClient, AcknowledgesEveryFrameInOrderAndReportsHealthAfterTheFirstWindow) {
    Fixture f(TestClock::frozen);
    f.delegate->onDecode = [&](int64_t pts) {
        if (pts == 5000)
            f.clock.advance(1.0 / 256); // this frame takes 3906.25 µs to decode
    };
    f.start();
    std::optional<SecureEnd> phone = f.phone.accept();
    ASSERT_TRUE(phone);
    ASSERT_TRUE(f.delegate->waitFor(Kind::authenticated));

    phone->send(configRecord(configPayload(1280, 1080, 30))); // asks for timing
    std::vector<WireRecord> acks;
    for (int k = 0; k < 70; ++k) {
        if (k == 10)
            phone->send(ackRecord(1)); // a foreign record type: dropped
        if (k == 30)
            phone->send(configRecord(configPayload(1280, 1080, 30), 0)); // same stream, no timing from now on
        phone->send(frameRecord(int64_t(k) * 1000, k == 0, k == 0 ? 90 : 0, 1000));
        std::optional<WireRecord> ack = phone->read(generous, 1024);
        ASSERT_TRUE(ack) << k;
        acks.push_back(*ack);
        f.clock.advance(1.0 / 32);
    }

    std::vector<Event> events = f.delegate->events();
    ASSERT_EQ(kinds(events), (std::vector<Kind>{Kind::connecting, Kind::authenticated, Kind::waitingForVideo,
                                                Kind::streaming, Kind::waitingForVideo, Kind::health}));
    EXPECT_EQ(events[3], Event::streaming(1280, 1080, 30, 90));
    const Event& health = events[5];
    const double elapsed = 2 + 1.0 / 256; // frames 1...64, one of them decoded slowly
    EXPECT_DOUBLE_EQ(health.decodedFps, 64 / elapsed);
    EXPECT_DOUBLE_EQ(health.receivingMbps, 64 * 1000 * 8 / elapsed / 1e6);
    // Decoding is fast and on time; only the real transfer time could make this window look worse.
    EXPECT_TRUE((health.level == 1 && health.reason == HealthReason::none) ||
                health.reason == HealthReason::transfer)
        << health.level << " " << describe(health.reason);

    for (int k = 0; k < 70; ++k) {
        const WireRecord& ack = acks[k];
        EXPECT_EQ(ack.type, WireRecord::ack);
        EXPECT_EQ(ack.pts, int64_t(k) * 1000) << k;
        // The health bits stay 0 until the first window has closed, then carry the smoothed level.
        EXPECT_EQ(ack.flags, k < 64 ? 0 : health.level) << k;
        if (k < 30) {
            ASSERT_EQ(ack.payload.size(), 12u) << k;
            EXPECT_EQ(BigEndian::read32(ack.payload.data()), 0u); // no ceiling asked for
            EXPECT_EQ(BigEndian::read32(ack.payload.data() + 4), k == 5 ? 3906u : 0u) << k;
            EXPECT_EQ(BigEndian::read32(ack.payload.data() + 8), 1u);
        } else {
            EXPECT_TRUE(ack.payload.empty()) << k;
        }
    }

    // Both configs reached the delegate, before the frames that followed them.
    auto configures = f.delegate->configures();
    ASSERT_EQ(configures.size(), 2u);
    for (const auto& configure : configures) {
        EXPECT_EQ(configure.width, 1280);
        EXPECT_EQ(configure.height, 1080);
        EXPECT_EQ(configure.fps, 30);
        EXPECT_EQ(configure.parameterSets, test::parameterSets());
    }
    auto decodes = f.delegate->decodeCalls();
    ASSERT_EQ(decodes.size(), 70u);
    EXPECT_TRUE(decodes[0].key);
    EXPECT_EQ(decodes[0].rotation, 90);
    EXPECT_FALSE(decodes[1].key);
    EXPECT_EQ(decodes[1].rotation, 0);
    EXPECT_EQ(decodes[1].size, 1000u);
}

// The phone's timing records become timing events with its two figures, whenever they come (also
// before the first config); one that is short or says it measured nothing is no figure, and neither it
// nor a record of an unknown type disturbs the stream: the next frame is decoded and acknowledged.
TEST(StreamClient, PassesOnThePhonesTimingAndDropsWhatItCannotRead) {
    Fixture f;
    f.start();
    std::optional<SecureEnd> phone = f.phone.accept();
    ASSERT_TRUE(phone);
    ASSERT_TRUE(f.delegate->waitFor(Kind::authenticated));
    auto timing = [](Bytes payload) { return WireRecord{WireRecord::timing, 0, 0, std::move(payload)}; };

    phone->send(timing(TimingPayload{12'500, 3'250, true}.encode()));
    phone->send(configRecord(configPayload()));
    phone->send(frameRecord(1000));
    ASSERT_TRUE(phone->read(generous, 1024));
    phone->send(timing(TimingPayload{40'000, 1'000, false}.encode())); // measured nothing
    phone->send(timing(Bytes(8, 0x11)));                               // too short
    phone->send(WireRecord{9, 0, 0, Bytes(12, 0x22)});                 // a type this computer does not know
    Bytes longer = TimingPayload{7'000, 500, true}.encode();
    longer.insert(longer.end(), {0xde, 0xad, 0xbe, 0xef}); // fields of a later phone: ignored
    phone->send(timing(longer));
    phone->send(frameRecord(2000, false));
    std::optional<WireRecord> ack = phone->read(generous, 1024);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->pts, 2000);

    ASSERT_TRUE(f.delegate->waitFor(Kind::timing, generous, 2));
    std::vector<Event> timings;
    for (const Event& event : f.delegate->events())
        if (event.kind == Kind::timing)
            timings.push_back(event);
    EXPECT_EQ(timings, (std::vector<Event>{Event::timing(12.5, 3.25), Event::timing(7, 0.5)}));
    EXPECT_EQ(f.delegate->count(Kind::disconnected), 0u);
    EXPECT_EQ(f.delegate->decodeCalls().size(), 2u);
}

// The phone's sound reaches the delegate packet by packet, whenever it comes (also before the first
// config); it gets no ack and does not disturb the frames' acks, and a payload without a packet is
// dropped.
TEST(StreamClient, PassesOnThePhonesSoundBesideThePictures) {
    Fixture f;
    f.delegate = std::make_shared<test::ListeningDelegate>(f.clock.function());
    f.client =
        std::make_unique<StreamClient>(loopback, f.phone.port(), f.token, f.delegate, f.clock.function());
    auto* listener = static_cast<test::ListeningDelegate*>(f.delegate.get());
    f.start();
    std::optional<SecureEnd> phone = f.phone.accept();
    ASSERT_TRUE(phone);
    ASSERT_TRUE(f.delegate->waitFor(Kind::authenticated));
    auto audio = [](const AudioPayload& payload) {
        return WireRecord{WireRecord::audio, 0, 0, payload.encode()};
    };
    const std::vector<AudioPayload> sent = {
        {1'000, Bytes{0xf8, 0xff, 0xfe}}, {21'000, Bytes(1275, 0x33)}, {41'000, Bytes{0x08}}};

    phone->send(audio(sent[0]));
    phone->send(configRecord(configPayload()));
    phone->send(frameRecord(1000));
    std::optional<WireRecord> ack = phone->read(generous, 1024);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->pts, 1000);
    phone->send(audio(sent[1]));
    phone->send(WireRecord{WireRecord::audio, 0, 0, Bytes(8, 0x44)}); // a capture time, no packet
    phone->send(audio(sent[2]));
    phone->send(frameRecord(2000, false));
    ack = phone->read(generous, 1024);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->type, WireRecord::ack);
    EXPECT_EQ(ack->pts, 2000);
    EXPECT_FALSE(phone->read(0.2, 1024)) << "one ack per frame, none for sound";

    EXPECT_EQ(listener->audio(), sent);
    EXPECT_EQ(f.delegate->count(Kind::disconnected), 0u);
    EXPECT_EQ(f.delegate->decodeCalls().size(), 2u);
}

struct StallOutcome {
    std::string message;
    double secondsFromMark = 0; // on the test clock, from the case's reference point to the report
    int framesSent = 0;
    int acks = 0;
};

// Sends `record()` every 50 ms (and reads the ack of each frame) until the client drops the connection.
void keepSending(SecureEnd& phone, const std::function<WireRecord()>& record, int& sent, int& acks) {
    try {
        for (;;) {
            WireRecord next = record();
            phone.send(next);
            if (next.type == WireRecord::frame) {
                ++sent;
                if (!phone.read(2, 1024))
                    return;
                ++acks;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    } catch (const std::exception&) {
        // the client closed the connection
    }
}

// Only decoded frames move the stall deadline: 10 s from the handshake until the first one, 1 s between
// them afterwards. The clock runs, so that reads time out consistently with it, and jumps over most of
// the 10 s.
StallOutcome neverConfigured() {
    Fixture f;
    f.start();
    std::optional<SecureEnd> phone = f.phone.accept();
    std::optional<double> authenticated = f.delegate->timeOf(Kind::authenticated);
    if (!phone || !authenticated)
        throw std::runtime_error("no connection");
    f.clock.advance(9.5);
    int sent = 0, acks = 0;
    keepSending(
        *phone, [] { return ackRecord(7); }, sent, acks); // foreign records never count
    auto event = f.delegate->waitFor(Kind::disconnected);
    auto at = f.delegate->timeOf(Kind::disconnected);
    return {event ? event->message : "", at ? *at - *authenticated : -1, sent, acks};
}

StallOutcome neverDecoded() {
    Fixture f;
    f.delegate->decodeAnswer = DecodeResult::dropped;
    f.start();
    std::optional<SecureEnd> phone = f.phone.accept();
    std::optional<double> authenticated = f.delegate->timeOf(Kind::authenticated);
    if (!phone || !authenticated)
        throw std::runtime_error("no connection");
    phone->send(configRecord(configPayload()));
    f.clock.advance(9.5);
    int sent = 0, acks = 0;
    int64_t pts = 0;
    keepSending(
        *phone, [&] { return frameRecord(pts += 33'333, true); }, sent, acks);
    auto event = f.delegate->waitFor(Kind::disconnected);
    auto at = f.delegate->timeOf(Kind::disconnected);
    return {event ? event->message : "", at ? *at - *authenticated : -1, sent, acks};
}

StallOutcome gapAfterVideo() {
    std::atomic<double> lastDecoded{0};
    std::atomic<int> decoded{0};
    Fixture f;
    f.delegate->onDecode = [&](int64_t) {
        // The first four frames decode, the rest do not: they must not keep the connection alive.
        if (decoded.fetch_add(1) >= 4)
            f.delegate->decodeAnswer = DecodeResult::dropped;
        else
            lastDecoded = f.clock.now();
    };
    f.start();
    std::optional<SecureEnd> phone = f.phone.accept();
    if (!phone)
        throw std::runtime_error("no connection");
    phone->send(configRecord(configPayload()));
    int sent = 0, acks = 0;
    int64_t pts = 0;
    keepSending(
        *phone, [&] { return frameRecord(pts += 33'333, true); }, sent, acks);
    auto event = f.delegate->waitFor(Kind::disconnected);
    auto at = f.delegate->timeOf(Kind::disconnected);
    return {event ? event->message : "", at ? *at - lastDecoded.load() : -1, sent, acks};
}

TEST(StreamClient, StallDeadlines) {
    auto configless = std::async(std::launch::async, neverConfigured);
    auto undecodable = std::async(std::launch::async, neverDecoded);
    auto gap = std::async(std::launch::async, gapAfterVideo);

    StallOutcome a = configless.get();
    EXPECT_EQ(a.message, stoppedResponding);
    EXPECT_GE(a.secondsFromMark, 9.95);
    EXPECT_LT(a.secondsFromMark, 10 + generous);

    StallOutcome b = undecodable.get();
    EXPECT_EQ(b.message, stoppedResponding);
    EXPECT_GE(b.secondsFromMark, 9.95);
    EXPECT_LT(b.secondsFromMark, 10 + generous);
    EXPECT_GE(b.framesSent, 3);
    EXPECT_GE(b.acks, b.framesSent - 1); // every frame is acknowledged, the last one perhaps not in time

    StallOutcome c = gap.get();
    EXPECT_EQ(c.message, stoppedResponding);
    EXPECT_GE(c.secondsFromMark, 1.0);
    EXPECT_LT(c.secondsFromMark, 1 + generous);
    EXPECT_GE(c.framesSent, 10);
}

Bytes rawRecordLength(uint32_t length) {
    Bytes out(4 + std::min<uint32_t>(length, 64));
    BigEndian::write32(out.data(), length);
    return out;
}

// What the phone sends after the handshake, and what the client makes of it.
TEST(StreamClient, ConfigAndRecordChecks) {
    struct Case {
        const char* name;
        std::function<void(SecureEnd&)> script;
        bool accepted;
    };
    auto config = [](uint32_t w, uint32_t h, uint32_t fps) {
        return [=](SecureEnd& phone) { phone.send(configRecord(configPayload(w, h, fps))); };
    };
    const Case cases[] = {
        {"1280 wide and 1080 high", config(1280, 1080, 30), true},
        {"1920 by 720 at 1 fps", config(1920, 720, 1), true},
        {"3840 by 2160 at 60 fps", config(3840, 2160, 60), true},
        {"width 1281", config(1281, 1080, 30), false},
        {"height 1079", config(1920, 1079, 30), false},
        {"fps 0", config(1920, 1080, 0), false},
        {"fps 61", config(1920, 1080, 61), false},
        {"11 bytes", [](SecureEnd& p) { p.send(configRecord(Bytes(11, 0))); }, false},
        {"a frame before any config", [](SecureEnd& p) { p.send(frameRecord(0)); }, false},
        {"record length 27", [](SecureEnd& p) { p.sendRaw(rawRecordLength(27)); }, false},
        {"record length 4,194,321", [](SecureEnd& p) { p.sendRaw(rawRecordLength(4'194'321)); }, false},
        {"a record that does not open", [](SecureEnd& p) { p.sendRaw(rawRecordLength(60)); }, false},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.start();
        std::optional<SecureEnd> phone = f.phone.accept();
        ASSERT_TRUE(phone) << c.name;
        c.script(*phone);
        if (c.accepted) {
            ASSERT_TRUE(f.delegate->waitFor(Kind::waitingForVideo)) << c.name;
            ASSERT_EQ(f.delegate->configures().size(), 1u);
        } else {
            auto event = f.delegate->waitFor(Kind::disconnected);
            ASSERT_TRUE(event) << c.name;
            EXPECT_EQ(event->message, interrupted) << c.name;
            EXPECT_EQ(f.delegate->count(Kind::waitingForVideo), 0u) << c.name;
        }
    }

    // A delegate that cannot configure ends the attempt like any other error.
    Fixture f;
    f.delegate->onConfigure = [] { throw std::runtime_error("the decoder refused the parameter sets"); };
    f.start();
    std::optional<SecureEnd> phone = f.phone.accept();
    ASSERT_TRUE(phone);
    phone->send(configRecord(configPayload()));
    auto event = f.delegate->waitFor(Kind::disconnected);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->message, interrupted);
    EXPECT_EQ(f.delegate->count(Kind::waitingForVideo), 0u);
}

TEST(StreamClient, HandshakeOutcomesAndRetries) {
    // A phone whose token differs closes after the computer's proof; the client keeps trying every second.
    {
        Fixture f;
        f.start();
        ScriptedPhone& phone = f.phone;
        std::vector<double> attempts;
        for (int i = 0; i < 3; ++i) {
            auto connection = phone.acceptRaw();
            ASSERT_TRUE(connection);
            attempts.push_back(monotonicNow());
            Bytes otherToken = randomBytes(16);
            EXPECT_EQ(test::errorOf<ProtocolError>([&] { Handshake::phone(*connection, otherToken, 5); }),
                      ProtocolError::wrongKey);
            connection->close();
        }
        ASSERT_TRUE(f.delegate->waitFor(Kind::disconnected, generous, 3));
        for (const Event& event : f.delegate->events()) {
            if (event.kind == Kind::disconnected) {
                EXPECT_EQ(event.failure, StreamClient::Failure::wrongKey);
                EXPECT_EQ(event.message, StreamClient::wrongKeyText);
            }
        }
        EXPECT_GE(attempts[1] - attempts[0], 0.9);
        EXPECT_GE(attempts[2] - attempts[1], 0.9);
    }
    // An impostor answers with a proof that cannot match.
    {
        Fixture f;
        f.start();
        auto connection = f.phone.acceptAsImpostor();
        ASSERT_TRUE(connection);
        auto event = f.delegate->waitFor(Kind::disconnected);
        ASSERT_TRUE(event);
        EXPECT_EQ(event->message, "This phone's key has changed. Scan a new code.");
        EXPECT_EQ(f.delegate->count(Kind::authenticated), 0u);
    }
    // The phone closes once the handshake is done.
    {
        Fixture f;
        f.start();
        std::optional<SecureEnd> phone = f.phone.accept();
        ASSERT_TRUE(phone);
        ASSERT_TRUE(f.delegate->waitFor(Kind::authenticated));
        phone->connection->close();
        auto event = f.delegate->waitFor(Kind::disconnected);
        ASSERT_TRUE(event);
        EXPECT_EQ(event->message, "The phone closed the connection.");
    }
    // Nothing listens: every attempt is refused.
    {
        uint16_t port;
        {
            TCPListener listener(0);
            port = listener.port();
        }
        auto delegate = std::make_shared<RecordingDelegate>();
        StreamClient client(loopback, port, randomBytes(16), delegate);
        client.start();
        auto event = delegate->waitFor(Kind::disconnected);
        ASSERT_TRUE(event);
        EXPECT_EQ(event->message, interrupted);
        client.stop();
        client.join();
        EXPECT_EQ(kinds(delegate->events())[0], Kind::connecting);
    }
}

// stop() ends the attempt where it stands, reports nothing about that ending and starts no other.
TEST(StreamClient, StopDuringAnAttemptIsQuiet) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<TCPConnection>(Fixture&)> reach;
    };
    const Case cases[] = {
        {"during the handshake",
         [](Fixture& f) {
             auto connection = f.phone.acceptRaw();
             if (connection)
                 connection->readExact(8, 5, 5); // the hello; the salt never comes
             return connection;
         }},
        {"during a read",
         [](Fixture& f) -> std::unique_ptr<TCPConnection> {
             std::optional<SecureEnd> phone = f.phone.accept();
             if (!phone)
                 return nullptr;
             phone->send(configRecord(configPayload()));
             if (!f.delegate->waitFor(Kind::waitingForVideo))
                 return nullptr;
             return std::move(phone->connection);
         }},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.start();
        std::unique_ptr<TCPConnection> connection = c.reach(f);
        ASSERT_TRUE(connection) << c.name;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const double stopped = monotonicNow();
        f.client->stop();
        f.client->join();
        EXPECT_LT(monotonicNow() - stopped, generous) << c.name;
        EXPECT_TRUE(f.client->finished()) << c.name;
        // A second stop() and start() pair changes nothing: a stopped client never restarts.
        f.client->stop();
        f.client->start();
        f.client->join();
        // The phone sees the connection end, and no new attempt follows.
        EXPECT_THROW(connection->readExact(1, generous, generous), Error<SocketError>) << c.name;
        EXPECT_FALSE(f.phone.acceptRaw(1.5)) << c.name;
        EXPECT_EQ(f.delegate->count(Kind::disconnected), 0u) << c.name;
        EXPECT_EQ(f.delegate->count(Kind::connecting), 1u) << c.name;
    }
}

// Without its delegate the client still acknowledges every frame; nothing is reported to anyone.
// An ack asks the phone for a key frame while the decoder needs one, and only then.
// Until a key frame arrives every ack asks for one, but only of a phone whose config said it reads the
// wish. A phone built before the wish existed takes any ack with bits 2-7 set as broken and hangs up;
// with it the stream goes on, its acks carrying nothing but the health level.
TEST(StreamClient, AcksAskForAKeyFrameOnlyOfAPhoneThatReadsTheWish) {
    struct Phone {
        const char* what;
        uint8_t configFlags;
        bool readsWish;
    } phones[] = {
        {"a phone that reads the wish", WireRecord::timingFlag | WireRecord::keyRequestsFlag, true},
        {"a phone built before the wish", WireRecord::timingFlag, false},
        {"a phone built before the wish, without timing", 0, false},
    };
    const DecodeResult results[] = {DecodeResult::waitingForKey, DecodeResult::published,
                                    DecodeResult::needsKeyFrame, DecodeResult::waitingForKey,
                                    DecodeResult::dropped,       DecodeResult::published};
    for (const Phone& p : phones) {
        Fixture f;
        std::atomic<size_t> at{0};
        f.delegate->onDecode = [&](int64_t) { f.delegate->decodeAnswer = results[at++]; };
        f.start();
        std::optional<SecureEnd> phone = f.phone.accept();
        ASSERT_TRUE(phone) << p.what;
        phone->send(configRecord(configPayload(), p.configFlags));
        for (size_t k = 0; k < std::size(results); ++k) {
            phone->send(frameRecord(int64_t(k)));
            std::optional<WireRecord> ack = phone->read(generous, 1024);
            ASSERT_TRUE(ack) << p.what << ", frame " << k;
            const bool asks = p.readsWish && (results[k] == DecodeResult::needsKeyFrame ||
                                              results[k] == DecodeResult::waitingForKey);
            EXPECT_EQ(ack->flags & ~3, asks ? WireRecord::keyFrameWanted : 0)
                << p.what << ", " << describe(results[k]);
            EXPECT_EQ(ack->flags & 3, 0) << "the health bits are left alone";
            if (!p.readsWish && (ack->flags & ~3) != 0)
                break; // that phone hangs up here
        }
        EXPECT_TRUE(f.delegate->waitFor(Kind::streaming)) << p.what;
        EXPECT_EQ(f.delegate->count(Kind::disconnected), 0u) << p.what;
        EXPECT_EQ(f.delegate->decodeCalls().size(), std::size(results)) << p.what;
    }
}

TEST(StreamClient, FramesAreAcknowledgedWhenTheDelegateIsGone) {
    Fixture f;
    f.start();
    std::optional<SecureEnd> phone = f.phone.accept();
    ASSERT_TRUE(phone);
    ASSERT_TRUE(f.delegate->waitFor(Kind::authenticated));
    std::weak_ptr<RecordingDelegate> watch = f.delegate;
    f.delegate.reset();
    ASSERT_TRUE(test::eventually([&] { return watch.expired(); })); // the client lets go after each call
    phone->send(configRecord(configPayload()));
    for (int64_t pts = 0; pts < 3; ++pts) {
        phone->send(frameRecord(pts));
        std::optional<WireRecord> ack = phone->read(generous, 1024);
        ASSERT_TRUE(ack);
        EXPECT_EQ(ack->pts, pts);
        EXPECT_EQ(ack->flags, 0);
    }
}

} // namespace
} // namespace tavlo
