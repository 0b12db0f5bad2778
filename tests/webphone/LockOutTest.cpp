#include "GatewayFixture.h"
#include "TavloCore/Clock.h"
#include "support/Loopback.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TAVLO_UNDER_SANITIZER 1
#endif
#endif

namespace tavlo {
namespace {

using test::jsonField;
using test::WsClient;

constexpr uint32_t intruder = 0x7F000002; // "another host" that misbehaves

// Everything the process writes to stderr while it lives, kept in a file of its own to count lines.
class StderrCapture {
public:
    StderrCapture() : file_(std::tmpfile()) {
        std::fflush(stderr);
        saved_ = ::dup(2);
        ::dup2(::fileno(file_), 2);
    }
    ~StderrCapture() {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        std::fclose(file_);
    }
    std::vector<std::string> lines() {
        std::fflush(stderr);
        std::vector<std::string> out;
        std::rewind(file_);
        char line[512];
        while (std::fgets(line, sizeof line, file_))
            out.emplace_back(line);
        std::fseek(file_, 0, SEEK_END);
        return out;
    }

private:
    std::FILE* file_;
    int saved_ = -1;
};

// What one intruder keeps open: plain sockets and WebSocket clients.
struct Held {
    std::vector<std::unique_ptr<TCPConnection>> sockets;
    std::vector<std::unique_ptr<WsClient>> pages;
};

class LockOut : public test::GatewayFixture {
protected:
    void SetUp() override {
        // 500 connections and their answers need more descriptors than some shells allow.
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        if (limit.rlim_cur < 2048 && limit.rlim_max >= 2048) {
            limit.rlim_cur = 2048;
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        GatewayFixture::SetUp();
    }

    // A page from `from` that upgrades, pairs with the current code and gets its first figures, each
    // step with a short time-out; whether all of it happened within `seconds`.
    bool pairsAndStreamsFrom(uint32_t from, double seconds, std::string& why) {
        const double start = monotonicNow();
        try {
            WsClient client(gateway_->port(), true, test::loopback, from);
            if (client.upgrade("/ws", host(), "https://" + host()) != 101)
                return why = "no upgrade", false;
            auto first = client.receive(seconds);
            if (!first || jsonField(first->text, "t") != "challenge")
                return why = "no challenge", false;
            Bytes challenge = *Hex::decode(jsonField(first->text, "c"));
            Bytes key = *Hex::decode(secret());
            Bytes nonce = randomBytes(WebPhoneProof::nonceSize);
            client.sendText("hello pair " + Hex::encode(nonce) + " " +
                            Hex::encode(WebPhoneProof::pageProof(key, challenge, nonce)) + " 720p30 Test");
            auto welcome = client.receive(seconds);
            if (!welcome || jsonField(welcome->text, "t") != "welcome")
                return why = "no welcome: " + (welcome ? welcome->text : std::string()), false;
            auto stats = client.receive(seconds);
            if (!stats || jsonField(stats->text, "t") != "stats")
                return why = "no figures", false;
        } catch (const std::exception& error) {
            return why = error.what(), false;
        }
        const double took = monotonicNow() - start;
        why = std::to_string(took) + " s";
        return took < seconds;
    }
};

// A host that opens connections and says nothing, stops halfway through TLS, guesses secrets or holds
// pages that never prove anything shuts nobody else out, and what it does is a few log lines, not one
// a connection.
TEST_F(LockOut, NoHostShutsThePageForTheOthers) {
    const uint16_t port = gateway_->port();
    auto idle = [&](Held& held) {
        for (int i = 0; i < 500; ++i)
            held.sockets.push_back(test::connectFrom(intruder, port));
    };
    auto halfHandshakes = [&](Held& held) {
        // A TLS record header that promises a ClientHello, and only a little of it.
        const uint8_t start[] = {0x16, 0x03, 0x01, 0x02, 0x00, 0x01, 0x00, 0x01, 0xFC, 0x03, 0x03};
        for (int i = 0; i < 50; ++i) {
            held.sockets.push_back(test::connectFrom(intruder, port));
            held.sockets.back()->writeAll(ByteView(start, sizeof start), 1);
        }
    };
    auto manyHosts = [&](Held& held) {
        // Every place of the gateway taken, 4 by each of many hosts.
        for (int i = 0; i < WebPhoneGateway::maxConnections; ++i)
            held.sockets.push_back(
                test::connectFrom(0x7F000100 + uint32_t(i / WebPhoneGateway::maxPerAddress), port));
        ASSERT_TRUE(
            test::eventually([&] { return gateway_->connections() == WebPhoneGateway::maxConnections; }));
    };
    auto guessers = [&](Held& held) {
        // Guesses sent at once, their answers never awaited: the address's turns pile up.
        for (int i = 0; i < 8; ++i) {
            try {
                auto guesser = std::make_unique<WsClient>(port, true, test::loopback, intruder);
                if (guesser->upgrade("/ws", host(), "https://" + host()) != 101)
                    continue;
                auto first = guesser->receive(2);
                if (!first)
                    continue;
                Bytes challenge = *Hex::decode(jsonField(first->text, "c"));
                Bytes nonce = randomBytes(WebPhoneProof::nonceSize);
                guesser->sendText("hello pair " + Hex::encode(nonce) + " " +
                                  Hex::encode(WebPhoneProof::pageProof(randomBytes(16), challenge, nonce)) +
                                  " 720p30 Guess");
                held.pages.push_back(std::move(guesser));
            } catch (const std::exception&) {
                // A guesser that had to give way to a newer one.
            }
        }
    };
    auto unproven = [&](Held& held) {
        for (int i = 0; i < 16; ++i) {
            try {
                auto page = std::make_unique<WsClient>(port, true, test::loopback, intruder);
                page->upgrade("/ws", host(), "https://" + host());
                held.pages.push_back(std::move(page));
            } catch (const std::exception&) {
            }
        }
    };
    struct Case {
        const char* what;
        std::function<void(Held&)> intrude;
        int mostHeld;
    } cases[] = {
        {"500 idle connections", idle, WebPhoneGateway::maxPerAddress},
        {"50 half TLS handshakes", halfHandshakes, WebPhoneGateway::maxPerAddress},
        {"every place taken by many hosts", manyHosts, WebPhoneGateway::maxConnections},
        {"8 guessers of wrong secrets", guessers, WebPhoneGateway::maxPerAddress},
        {"16 pages that prove nothing", unproven, WebPhoneGateway::maxPerAddress},
    };
    StderrCapture log;
    uint32_t owner = 0x7F000010;
    for (const Case& c : cases) {
        const size_t linesBefore = log.lines().size();
        Held held;
        c.intrude(held);
        // Twice: a held place is not freed by the first page's success either.
        for (int round = 0; round < 2; ++round) {
            std::string why;
            EXPECT_TRUE(pairsAndStreamsFrom(++owner, 2, why)) << c.what << ": " << why;
        }
        // What the intruders may hold, and the two pages that may not have ended yet.
        EXPECT_LE(gateway_->connections(), c.mostHeld + 2) << c.what;
        held = {};
        const auto lines = log.lines();
        // A case lasts seconds: fewer than 10 lines in it keeps well under 10 a minute.
        EXPECT_LT(lines.size() - linesBefore, 10u) << c.what << ":\n"
                                                   << (lines.empty() ? std::string() : lines.back());
        ASSERT_TRUE(test::eventually([&] { return gateway_->connections() == 0; })) << c.what;
    }
}

// A host's failed proofs slow down that host's proofs only.
TEST_F(LockOut, PacesEachGuesserApart) {
    auto wrongGuess = [&](uint32_t from) {
        WsClient client(gateway_->port(), true, test::loopback, from);
        client.upgrade("/ws", host(), "https://" + host());
        Bytes challenge = *Hex::decode(jsonField(client.receive(5)->text, "c"));
        EXPECT_EQ(jsonField(hello(client, challenge, randomBytes(16), true).json, "why"), "secret");
    };
    for (int i = 0; i < 6; ++i)
        wrongGuess(intruder);
    // The intruder's next proof now waits seconds; a guesser elsewhere is answered at once, repeatedly.
    for (int i = 0; i < 3; ++i) {
        const double start = monotonicNow();
        wrongGuess(0x7F000003);
        EXPECT_LT(monotonicNow() - start, 1.0) << "attempt " << i;
    }
}

long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && !defined(TAVLO_UNDER_SANITIZER)
constexpr bool memoryCounts = true;
#else
// The sanitizers' shadow memory and stacks would be counted with ours.
constexpr bool memoryCounts = false;
#endif

// Idle, stopped partway into the ClientHello, and past the handshake without a request: each kind
// held by the gateway's whole allowance of connections costs little resident memory apiece.
TEST_F(LockOut, HoldsEachConnectionInLittleMemory) {
    const uint16_t port = gateway_->port();
    const uint8_t start[] = {0x16, 0x03, 0x01, 0x02, 0x00, 0x01, 0x00, 0x01, 0xFC, 0x03, 0x03};
    auto from = [](int i) { return 0x7F000100 + uint32_t(i / WebPhoneGateway::maxPerAddress); };
    struct Kind {
        const char* name;
        std::function<std::shared_ptr<void>(int)> open;
        bool asserted;
    };
    const Kind kinds[] = {
        {"idle", [&](int i) { return std::shared_ptr<void>(test::connectFrom(from(i), port)); }, true},
        {"partway into the ClientHello",
         [&](int i) {
             std::shared_ptr<TCPConnection> held = test::connectFrom(from(i), port);
             held->writeAll(ByteView(start, sizeof start), 1);
             return std::shared_ptr<void>(held);
         },
         true},
        // Our own TLS clients live in this process too, so their memory is counted with the gateway's.
        {"handshaken",
         [&](int i) {
             return std::shared_ptr<void>(std::make_shared<WsClient>(port, true, test::loopback, from(i)));
         },
         false},
    };
    for (const Kind& kind : kinds) {
        auto open = [&](std::vector<std::shared_ptr<void>>& held, int count) {
            for (int i = 0; i < count; ++i)
                held.push_back(kind.open(i));
            return test::eventually([&] { return gateway_->connections() == count; });
        };
        {
            // The first connections meet OpenSSL's and the allocator's one-time costs.
            std::vector<std::shared_ptr<void>> warm;
            ASSERT_TRUE(open(warm, 4)) << kind.name;
        }
        ASSERT_TRUE(test::eventually([&] { return gateway_->connections() == 0; })) << kind.name;
        const long before = residentKiB();
        std::vector<std::shared_ptr<void>> held;
        const int count = WebPhoneGateway::maxConnections;
        ASSERT_TRUE(open(held, count)) << kind.name;
        const long perConnection = (residentKiB() - before) / count;
        std::printf("KiB per held connection, %s: %ld\n", kind.name, perConnection);
        if (memoryCounts && kind.asserted)
            EXPECT_LT(perConnection, 64) << kind.name;
        held.clear();
        ASSERT_TRUE(test::eventually([&] { return gateway_->connections() == 0; })) << kind.name;
    }
}

} // namespace
} // namespace tavlo
