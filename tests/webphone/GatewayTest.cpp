#include "GatewayFixture.h"
#include "TavloCore/protocol/WireRecord.h"
#include "TavloCore/receiver/StreamClient.h"
#include "TavloCore/sender/H264Encoder.h"
#include "TavloCore/video/YuvPicture.h"
#include "app/webphone/WebPhoneStream.h"
#include "phone/TestPattern.h"
#include "support/DescriptorShortage.h"
#include "support/HexBytes.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace tavlo {
namespace {

using test::jsonField;
using test::WsClient;

// Vectors computed once outside our code, with Python's hmac module, for key 00..0f, challenge
// c0..cf twice and nonce a0..af.
TEST(WebPhoneProof, MatchesVectorsComputedElsewhere) {
    Bytes key(16), challenge(32), nonce(16);
    for (size_t i = 0; i < 32; ++i)
        challenge[i] = uint8_t(0xc0 + i % 16);
    for (size_t i = 0; i < 16; ++i) {
        key[i] = uint8_t(i);
        nonce[i] = uint8_t(0xa0 + i);
    }
    EXPECT_EQ(Hex::encode(WebPhoneProof::pageProof(key, challenge, nonce)),
              "1a01084accd979181f3c96b1fbfbaa5a315cacc04c016dcb1dbabb5595e05c25");
    EXPECT_EQ(Hex::encode(WebPhoneProof::computerProof(key, challenge, nonce)),
              "14223f2b9e1977ddfa5f9153cdddb4cb6209c96978425eef7b739dc7e46ddb1a");
    Bytes token = randomBytes(16);
    auto sealed = WebPhoneProof::sealToken(key, challenge, nonce, token, randomBytes(12));
    EXPECT_EQ(WebPhoneProof::openToken(key, challenge, nonce, sealed), token);
    sealed.box[3] ^= 1;
    EXPECT_FALSE(WebPhoneProof::openToken(key, challenge, nonce, sealed));
}

TEST(WebPhoneStream, TellsAnnexBFromEverythingElse) {
    struct Case {
        const char* name;
        Bytes bytes;
        bool key;
        bool valid;
    };
    const Case cases[] = {
        {"IDR with parameter sets",
         {0, 0, 0, 1, 0x67, 1, 0, 0, 0, 1, 0x68, 2, 0, 0, 0, 1, 0x65, 3},
         true,
         true},
        {"delta slice, 3-byte start code", {0, 0, 1, 0x41, 9, 9}, false, true},
        {"delta marked key", {0, 0, 0, 1, 0x41, 9}, true, false},
        {"IDR marked delta", {0, 0, 0, 1, 0x65, 9}, false, false},
        {"no start code", {0x65, 1, 2, 3}, true, false},
        {"bytes before the start code", {7, 0, 0, 0, 1, 0x65, 1}, true, false},
        {"forbidden bit", {0, 0, 0, 1, 0xE5, 1}, true, false},
        {"type 0", {0, 0, 0, 1, 0x00, 1, 0, 0, 0, 1, 0x65, 1}, true, false},
        {"type 24", {0, 0, 0, 1, 0x18, 1, 0, 0, 0, 1, 0x65, 1}, true, false},
        {"parameter sets only", {0, 0, 0, 1, 0x67, 1, 0, 0, 0, 1, 0x68, 2}, true, false},
        {"empty", {}, false, false},
        {"length-prefixed", {0, 0, 0, 3, 0x65, 1, 2}, true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WebPhoneStream::isAnnexB(c.bytes, c.key), c.valid) << c.name;
}

class Gateway : public test::GatewayFixture {};

TEST_F(Gateway, PairsWithTheCodeThenReconnectsWithItsOwnToken) {
    Bytes challenge;
    auto first = page(&challenge);
    Bytes token = pair(*first, challenge);
    ASSERT_EQ(token.size(), 16u);
    ASSERT_EQ(paired(), std::vector<Bytes>{token});
    ASSERT_TRUE(test::eventually([&] { return ready().size() == 1; }));
    EXPECT_EQ(ready()[0].token, token);
    EXPECT_NE(ready()[0].port, 0);
    EXPECT_EQ(ready()[0].name, "Test browser");
    first.reset();

    // The computer keeps it like a saved phone; the page comes back with the token and checks the
    // computer's own proof.
    gateway_->setSavedTokens({token});
    auto again = page(&challenge);
    auto answer = hello(*again, challenge, token, false);
    EXPECT_EQ(jsonField(answer.json, "t"), "welcome");
    EXPECT_EQ(jsonField(answer.json, "proof"),
              Hex::encode(WebPhoneProof::computerProof(token, challenge, answer.nonce)));
    EXPECT_EQ(jsonField(answer.json, "box"), "") << "a known token gets no new one";
    again.reset();

    // A phone the user removed: its token opens nothing any more.
    auto removed = page(&challenge);
    gateway_->setSavedTokens({});
    answer = hello(*removed, challenge, token, false);
    EXPECT_EQ(answer.json, R"({"t":"refused","why":"token"})");
    EXPECT_TRUE(removed->closedWithin(5));
}

TEST_F(Gateway, RefusesAWrongUsedOrExpiredSecretWithItsOwnReason) {
    Bytes challenge;
    Bytes used = *Hex::decode(secret());
    auto client = page(&challenge);
    pair(*client, challenge);

    client = page(&challenge);
    EXPECT_EQ(hello(*client, challenge, used, true).json, R"({"t":"refused","why":"expired"})");

    Bytes current = *Hex::decode(secret());
    EXPECT_NE(current, used);
    client = page(&challenge);
    EXPECT_EQ(hello(*client, challenge, randomBytes(16), true).json, R"({"t":"refused","why":"secret"})");

    clock_.advance(WebPhoneGateway::codeLifetime + 1);
    client = page(&challenge);
    EXPECT_EQ(hello(*client, challenge, current, true).json, R"({"t":"refused","why":"expired"})");
    EXPECT_NE(*Hex::decode(secret()), current) << "an expired code is replaced";
}

// Right after a start the keychain may not have answered yet: a token it may still hold is asked to
// come again, never refused (the page would forget it), and counts as no failed proof.
TEST_F(Gateway, AsksAnUnknownTokenToComeAgainUntilTheSavedPhonesAreRead) {
    Bytes token = randomBytes(16), challenge;
    gateway_->setSavedTokens({}, false);
    auto early = page(&challenge);
    EXPECT_EQ(hello(*early, challenge, token, false).json, R"({"t":"refused","why":"starting"})");
    gateway_->setSavedTokens({token}, true);
    auto later = page(&challenge);
    EXPECT_EQ(jsonField(hello(*later, challenge, token, false).json, "t"), "welcome");
    later.reset();
    gateway_->setSavedTokens({}, true);
    auto removed = page(&challenge);
    EXPECT_EQ(hello(*removed, challenge, token, false).json, R"({"t":"refused","why":"token"})");
}

TEST_F(Gateway, SlowsDownAFloodOfFailedProofs) {
    auto attempt = [&] {
        double start = monotonicNow();
        Bytes challenge;
        auto client = page(&challenge);
        EXPECT_EQ(jsonField(hello(*client, challenge, randomBytes(16), false).json, "why"), "token");
        return monotonicNow() - start;
    };
    for (int i = 0; i < 3; ++i)
        attempt();
    // The first three cost nothing; from then on each waits, longer every time.
    EXPECT_GE(attempt(), 0.24);
    EXPECT_GE(attempt(), 0.49);
}

TEST_F(Gateway, ServesItsPageAndNothingElse) {
    struct Case {
        std::string request;
        std::string status;
    };
    const Case cases[] = {
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", "200"},
        {"GET /app.js HTTP/1.1\r\nHost: x\r\n\r\n", "200"},
        {"GET /logic.js?v=1 HTTP/1.1\r\nHost: x\r\n\r\n", "200"},
        {"GET /../../etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n", "404"},
        {"GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n", "404"},
        {"GET //etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n", "404"},
        {"GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n", "404"},
        {"GET /app.js/ HTTP/1.1\r\nHost: x\r\n\r\n", "404"},
        {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", "405"},
        {"GET /ws HTTP/1.1\r\nHost: x\r\n\r\n", "400"},
        {"GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: "
         "13\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: https://evil.example\r\n\r\n",
         "400"},
        {"GET / HTTP/1.1\r\nHost x\r\n\r\n", "400"},
        {"GET / HTTP/2.0\r\n\r\n", "400"},
        {"GET\t/ HTTP/1.1\r\n\r\n", "400"},
        {"GET / HTTP/1.1\r\nX: " + std::string(9000, 'a') + "\r\n\r\n", "431"},
        {"GET / HTTP/1.1\r\nX: " + std::string(2100, 'a') + "\r\n\r\n", "431"},
    };
    for (const Case& c : cases) {
        WsClient client(gateway_->port(), true);
        client.write(c.request);
        std::string head = client.readHead(5);
        EXPECT_EQ(head.substr(9, 3), c.status) << c.request.substr(0, 60);
        if (c.status == "200") {
            EXPECT_NE(head.find("Content-Security-Policy: default-src 'self'"), std::string::npos);
        }
    }
}

// Each bad input ends its own connection, while a streaming page next to it carries on.
TEST_F(Gateway, EndsOnlyTheConnectionThatSentBadInput) {
    Bytes challenge;
    auto good = page(&challenge);
    Bytes token = pair(*good, challenge);
    gateway_->setSavedTokens({token});

    struct Case {
        const char* name;
        bool authenticate;
        std::function<void(WsClient&)> send;
    };
    const Case cases[] = {
        {"oversized text", false, [](WsClient& c) { c.sendText(std::string(3000, 'x')); }},
        {"binary beyond a record", true,
         [](WsClient& c) {
             // Only the header: the length alone must end it.
             Bytes header{0x82, 0xFF, 0, 0, 0, 0, 0, 0x50, 0, 0, 1, 2, 3, 4};
             c.write(header);
         }},
        {"binary before the proof", false,
         [](WsClient& c) {
             // Only the header: 3000 bytes are more than anybody unproven may send.
             c.write(Bytes{0x82, 0xFE, 0x0B, 0xB8, 1, 2, 3, 4});
         }},
        {"unmasked frame", false, [](WsClient& c) { c.send(0x1, "hello", true, false); }},
        {"reserved bit", false,
         [](WsClient& c) {
             c.write(Bytes{0xC1, 0x80, 1, 2, 3, 4});
         }},
        {"unknown opcode", false, [](WsClient& c) { c.send(0x3, "x"); }},
        {"fragmented ping", false, [](WsClient& c) { c.send(0x9, "x", false); }},
        {"continuation first", false, [](WsClient& c) { c.send(0x0, "x"); }},
        {"not a hello", false, [](WsClient& c) { c.sendText("hi there"); }},
        {"hello with a short proof", false, [](WsClient& c) { c.sendText("hello token 00 11 720p30 x"); }},
        {"second hello", true,
         [](WsClient& c) {
             c.sendText("hello token " + std::string(32, '0') + " " + std::string(64, '0') + " 720p30 x");
         }},
        {"frame that is not Annex B", true,
         [](WsClient& c) {
             Bytes frame{0x65, 1, 2, 3, 4, 5, 6, 7};
             frame.resize(frame.size() + 12, 0);
             frame[frame.size() - 4] = 1; // key
             c.sendBinary(frame);
         }},
        {"frame with a bad trailer", true,
         [](WsClient& c) {
             Bytes frame{0, 0, 0, 1, 0x41, 1, 2, 3};
             frame.resize(frame.size() + 12, 0);
             frame[frame.size() - 3] = 7; // seven quarter turns
             c.sendBinary(frame);
         }},
        {"key frame without parameter sets", true,
         [](WsClient& c) {
             Bytes frame{0, 0, 0, 1, 0x65, 1, 2, 3};
             frame.resize(frame.size() + 12, 0);
             frame[frame.size() - 4] = 1;
             c.sendBinary(frame);
         }},
        {"bad start", true, [](WsClient& c) { c.sendText("start 99999 1 30"); }},
    };
    for (const Case& c : cases) {
        Bytes challengeBad;
        auto bad = page(&challengeBad);
        if (c.authenticate) {
            gateway_->setSavedTokens({token});
            ASSERT_EQ(jsonField(hello(*bad, challengeBad, token, false).json, "t"), "welcome") << c.name;
        }
        c.send(*bad);
        EXPECT_TRUE(bad->closedWithin(8)) << c.name;
        // A fresh page still gets in after every ending.
        Bytes challengeNext;
        auto next = page(&challengeNext);
        EXPECT_EQ(jsonField(hello(*next, challengeNext, token, false).json, "t"), "welcome") << c.name;
    }
    // The first page never stopped hearing from the gateway.
    auto message = good->receive(5);
    ASSERT_TRUE(message);
}

TEST_F(Gateway, LetsInAtMostFourBrowsersAtOnce) {
    Bytes challenge;
    auto first = page(&challenge);
    Bytes token = pair(*first, challenge);
    gateway_->setSavedTokens({token});
    std::vector<std::unique_ptr<WsClient>> open;
    open.push_back(std::move(first));
    for (int i = 1; i < WebPhoneGateway::maxBrowsers; ++i) {
        open.push_back(page(&challenge));
        ASSERT_EQ(jsonField(hello(*open.back(), challenge, token, false).json, "t"), "welcome");
    }
    // From another host, as this one holds all the connections it may.
    auto fromElsewhere = [&] {
        auto client = std::make_unique<WsClient>(gateway_->port(), true, 0x7F000001, 0x7F000002);
        client->upgrade("/ws", host(), "https://" + host());
        return client;
    };
    auto fifth = fromElsewhere();
    auto message = fifth->receive(5);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text, R"({"t":"refused","why":"busy"})");
    open.pop_back();
    // A place that is freed can be taken again.
    EXPECT_TRUE(test::eventually([&] {
        auto another = fromElsewhere();
        auto first = another->receive(5);
        return first && jsonField(first->text, "t") == "challenge";
    }));
}

// Pages that prove nothing take no browser's place: from one host, each newer one pushes out the oldest.
TEST_F(Gateway, LetsANewPageInWhenThoseThatProvedNothingFillItsPlaces) {
    std::vector<std::unique_ptr<WsClient>> unproven;
    std::vector<Bytes> challenges(WebPhoneGateway::maxPerAddress);
    for (int i = 0; i < WebPhoneGateway::maxPerAddress; ++i)
        unproven.push_back(page(&challenges[size_t(i)]));
    Bytes challenge;
    auto fifth = page(&challenge);
    EXPECT_TRUE(unproven.front()->closedWithin(5)) << "the oldest gave way";
    Bytes token = pair(*fifth, challenge);
    ASSERT_FALSE(token.empty());
    // The newer ones are still there to prove themselves.
    gateway_->setSavedTokens({token});
    EXPECT_EQ(jsonField(hello(*unproven.back(), challenges.back(), token, false).json, "t"), "welcome");
}

// The suite an OpenSSL client offering only `ciphers` (TLS 1.2 suites; empty: OpenSSL's defaults) at
// protocol versions up to `maxVersion` agrees with the server on 127.0.0.1:port; nothing when the
// handshake fails.
std::optional<std::string> agreedSuite(uint16_t port, int maxVersion, const char* ciphers) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval wait{5, 0}; // a server that never answers fails the handshake instead of hanging the test
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_max_proto_version(context, maxVersion);
    if (*ciphers)
        SSL_CTX_set_cipher_list(context, ciphers);
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, fd);
    std::optional<std::string> suite;
    if (SSL_connect(ssl) == 1)
        suite = SSL_CIPHER_get_name(SSL_get_current_cipher(ssl));
    SSL_free(ssl);
    SSL_CTX_free(context);
    ::close(fd);
    return suite;
}

TEST_F(Gateway, SpeaksTls12OnlyWithAeadSuites) {
    struct Case {
        const char* what;
        int maxVersion;
        const char* ciphers;
        std::optional<std::string> agreed;
    } cases[] = {
        {"CBC suites only", TLS1_2_VERSION,
         "ECDHE-ECDSA-AES128-SHA:ECDHE-ECDSA-AES256-SHA:ECDHE-ECDSA-AES128-SHA256:ECDHE-ECDSA-AES256-SHA384",
         std::nullopt},
        {"CBC first, then GCM", TLS1_2_VERSION, "ECDHE-ECDSA-AES256-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256",
         "ECDHE-ECDSA-AES128-GCM-SHA256"},
        {"AES-GCM", TLS1_2_VERSION, "ECDHE-ECDSA-AES256-GCM-SHA384", "ECDHE-ECDSA-AES256-GCM-SHA384"},
        {"ChaCha20-Poly1305", TLS1_2_VERSION, "ECDHE-ECDSA-CHACHA20-POLY1305",
         "ECDHE-ECDSA-CHACHA20-POLY1305"},
        {"TLS 1.3 with OpenSSL's defaults", TLS1_3_VERSION, "", "TLS_AES_256_GCM_SHA384"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(agreedSuite(gateway_->port(), c.maxVersion, c.ciphers), c.agreed) << c.what;
}

// Out of descriptors, a waiting connection cannot be taken and the listener stays readable: the
// gateway rests instead of spinning on it, and serves again once descriptors are free.
// Whether a thread of this process has taken `name`.
bool threadNamed(const std::string& name) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name)
            return true;
    }
    return false;
}

TEST_F(Gateway, OutOfDescriptorsRestsThenServesAgain) {
    // Nothing but the accept loop may run while descriptors are short: a thread that starts, or a type
    // first met, then leaves the sanitizers' type check no descriptor for its probe, and it reports
    // an error that is not there. So the loop must have begun, and no connection is made before.
    ASSERT_TRUE(test::eventually([] { return threadNamed("webphone-loop"); }));
    int waiting = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(waiting, 0);
    std::optional<test::DescriptorShortage> shortage(std::in_place);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(gateway_->port());
    address.sin_addr.s_addr = htonl(0x7F000001);
    const bool connected = ::connect(waiting, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    const double before = test::cpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double used = test::cpuSeconds() - before;
    shortage.reset();
    ::close(waiting);
    ASSERT_TRUE(connected);
    EXPECT_LT(used, 0.1) << "seconds of CPU in one second with a connection it cannot take";
    WsClient client(gateway_->port(), true);
    EXPECT_EQ(client.upgrade("/ws", host(), "https://" + host()), 101);
}

// Real H.264 from our own encoder, sent as a browser sends it, reaches a real stream client through
// the core's stream server; the server's receipts open the page's window.
TEST_F(Gateway, StreamsRealH264IntoTheReceiverAndRelaysTheWindow) {
    Bytes challenge;
    auto client = page(&challenge);
    Bytes token = pair(*client, challenge);
    ASSERT_TRUE(test::eventually([&] { return !ready().empty(); }));
    client->sendText("start 1280 720 30");

    auto delegate = std::make_shared<test::RecordingDelegate>();
    StreamClient receiver(0x7F000001, ready()[0].port, token, delegate);
    receiver.start();

    H264Encoder encoder(1280, 720, 30, 2000000);
    Bytes sets;
    std::mutex sent;
    std::string sendFailure; // guarded by sent
    encoder.onConfig = [&](Bytes payload) {
        sets.assign(payload.begin() + WireRecord::configHeaderSize, payload.end());
    };
    encoder.onFrame = [&](Bytes payload, int64_t pts, bool key, int) {
        Bytes unit = key ? sets : Bytes{};
        append(unit, payload);
        Bytes trailer(12, 0);
        BigEndian::write64(trailer.data(), uint64_t(pts));
        trailer[8] = key;
        append(unit, trailer);
        std::lock_guard guard(sent);
        // Also called from the encoder's close(): a write that fails must not leave as an exception.
        try {
            client->sendBinary(unit);
        } catch (const std::exception& error) {
            sendFailure = error.what();
        }
    };
    TestPattern pattern(1280, 720);
    YuvPicture picture(1280, 720);
    int windowTwo = 0, keyRequests = 0;
    std::vector<std::string> kinds;
    // Until the server's first metering window has closed and told its timing.
    for (int i = 0; i < 300 && (delegate->decodeCalls().size() < 20 ||
                                delegate->count(StreamClient::Event::Kind::timing) == 0);
         ++i) {
        // Everything the gateway said meanwhile; a key-frame request is obeyed at once.
        while (auto message = client->receive(0.001)) {
            std::string kind = jsonField(message->text, "t");
            kinds.push_back(kind);
            if (kind == "key") {
                ++keyRequests;
                encoder.requestKeyFrame();
            }
            if (kind == "ack" && jsonField(message->text, "window") == "2")
                ++windowTwo;
        }
        pattern.draw(i, wallClockNow(), picture);
        encoder.encode(picture, i / 30.0, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
    encoder.close();
    EXPECT_EQ(sendFailure, "");
    EXPECT_GE(delegate->decodeCalls().size(), 20u);
    ASSERT_FALSE(delegate->configures().empty());
    EXPECT_EQ(delegate->configures()[0].width, 1280);
    EXPECT_EQ(delegate->configures()[0].parameterSets, sets);
    EXPECT_GE(keyRequests, 1) << "the server asks for a key frame after its handshake";
    EXPECT_GT(windowTwo, 0) << "after the first receipt two frames may be in flight";
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), "stats"), kinds.end());
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), "status"), kinds.end());
    // The relayed frames' delay is counted from when the gateway began to read them: all of it is in
    // the receipts' round trip, on loopback a little, and none before the sending.
    auto timing = delegate->waitFor(StreamClient::Event::Kind::timing, 0);
    ASSERT_TRUE(timing);
    EXPECT_EQ(timing->captureToSendMs, 0);
    EXPECT_GT(timing->transferMs, 0);
    EXPECT_LT(timing->transferMs, 1000);
    receiver.stop();
    receiver.join();
}

} // namespace
} // namespace tavlo
