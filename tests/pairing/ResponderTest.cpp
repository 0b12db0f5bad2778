#include "PairingBytes.h"
#include "ResponderFixture.h"
#include "TavloCore/Crypto/Hex.h"
#include "TavloCore/pairing/Finder.h"
#include "TavloCore/pairing/QrChallenge.h"

#include <pthread.h>

namespace tavlo {
namespace {

using test::fixed;
using test::loopback;
using test::Peer;

const Finder::ComputerId studio = fixed<8>(test::sequence(0x51, 8));
const std::string studioId = Hex::encode(studio);
const Finder::ComputerId laptop = fixed<8>(test::sequence(0xA1, 8));
const std::string laptopId = Hex::encode(laptop);

Finder::Nonce freshNonce() {
    return fixed<16>(randomBytes(16));
}

class Responder : public test::ResponderFixture {
protected:
    Bytes request(uint8_t flags = 0, const Finder::ComputerId& id = studio,
                  const Finder::Nonce& nonce = freshNonce()) {
        return Finder::requestV2(token, nonce, flags, id, id == studio ? "Studio" : "Laptop");
    }
    std::optional<Bytes> handle(ByteView bytes, uint32_t from = loopback) {
        return responder->handle(Datagram{Bytes(bytes.begin(), bytes.end()), from, 40000});
    }
    // Moves past the reply limit, so that the next datagram is judged on its own.
    void later() { clock.advance(1); }
};

TEST_F(Responder, AnswersAFindRequestOverUdpAndRecordsTheComputer) {
    Peer computer;
    Finder::Nonce nonce = freshNonce();
    computer.send(Finder::requestV2(token, nonce, 0, studio, "Studio"), port);
    auto answer = computer.receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->ip, loopback);
    EXPECT_EQ(answer->port, port) << "answered from the responder's port";
    EXPECT_EQ(Finder::readResponseV2(answer->bytes, token, nonce), (Finder::Answer{5960, "Pixel 9"}));
    EXPECT_EQ(computers->list(), (std::vector<Computer>{{studioId, "Studio"}}));
    EXPECT_EQ(read(names), std::vector<std::string>{"Studio"});
}

TEST_F(Responder, ConnectedAndPreferredRules) {
    struct Case {
        const char* what;
        PhoneResponder::State state;
        uint8_t flags;
        std::optional<uint16_t> answeredPort; // nothing: no answer
    };
    const Case cases[] = {
        {"plain, idle", {true, false, std::nullopt}, 0, 5960},
        {"identify, idle", {true, false, std::nullopt}, FindFlags::identify, std::nullopt},
        {"plain, connected", {true, true, std::nullopt}, 0, std::nullopt},
        {"identify, connected", {true, true, std::nullopt}, FindFlags::identify, 0},
        {"wake, ready", {true, false, std::nullopt}, FindFlags::wake, 5960},
        {"preferred is us", {true, false, studioId}, 0, 5960},
        {"preferred is another", {true, false, laptopId}, 0, std::nullopt},
        {"preferred is another, connected, identify", {true, true, laptopId}, FindFlags::identify, 0},
    };
    for (const Case& c : cases) {
        setState(c.state);
        later();
        Finder::Nonce nonce = freshNonce();
        auto answer = handle(request(c.flags, studio, nonce));
        ASSERT_EQ(answer.has_value(), c.answeredPort.has_value()) << c.what;
        if (answer) {
            EXPECT_EQ(Finder::readResponseV2(*answer, token, nonce),
                      (Finder::Answer{*c.answeredPort, "Pixel 9"}))
                << c.what;
        }
    }
    // Every one of those requests was recorded, answered or not.
    EXPECT_EQ(computers->list(), (std::vector<Computer>{{studioId, "Studio"}}));
}

TEST_F(Responder, RemovedComputersAreNeitherRecordedNorAnswered) {
    computers->remove(laptopId);
    EXPECT_FALSE(handle(request(0, laptop)));
    EXPECT_TRUE(computers->list().empty());
    later();
    EXPECT_TRUE(handle(request(0, studio)));

    // With a removed computer the token-only request, which cannot say who asks, goes unanswered.
    later();
    EXPECT_FALSE(handle(Finder::requestV1(token, freshNonce())));
    computers->forgiveRemoved();
    EXPECT_TRUE(handle(Finder::requestV1(token, freshNonce())));
    later();
    setState({true, false, studioId});
    EXPECT_FALSE(handle(Finder::requestV1(token, freshNonce()))) << "nor while a computer is preferred";
    setState({true, true, std::nullopt});
    EXPECT_FALSE(handle(Finder::requestV1(token, freshNonce()))) << "nor while connected";
}

TEST_F(Responder, OneAnswerPerReplyInterval) {
    EXPECT_TRUE(handle(request()));
    clock.advance(0.1);
    EXPECT_FALSE(handle(request())) << "0.1 s after the last answer";
    EXPECT_FALSE(handle(Finder::requestV1(token, freshNonce())));
    clock.advance(0.06);
    // Junk never counts as an answer, so it cannot hold genuine requests back.
    EXPECT_FALSE(handle(Bytes(60, 0x55)));
    EXPECT_TRUE(handle(request())) << "0.16 s after the last answer";
    clock.advance(0.149);
    EXPECT_FALSE(handle(request()));
}

TEST_F(Responder, WakeRequestsArePassedOnOncePerNonce) {
    setState({false, false, std::nullopt});
    Peer computer;
    Bytes wake = request(FindFlags::wake);
    computer.send(wake, port);
    computer.send(wake, port);
    computer.send(request(FindFlags::wake, laptop), port);
    computer.send(request(0), port); // no wake flag: recorded only
    EXPECT_TRUE(eventually([&] { return read(wakes).size() == 2 && computers->list().size() == 2; }));
    EXPECT_FALSE(computer.receive(0.3)) << "nothing is answered while the camera is not ready";
    EXPECT_EQ(read(wakes), (std::vector<std::string>{studioId, laptopId}));
}

TEST_F(Responder, SixtyFourWakeNoncesAreRemembered) {
    setState({false, false, std::nullopt});
    std::vector<Finder::Nonce> nonces;
    for (int i = 0; i < 65; ++i) {
        nonces.push_back(freshNonce());
        handle(request(FindFlags::wake, studio, nonces.back()));
    }
    EXPECT_EQ(read(wakes).size(), 65u);
    handle(request(FindFlags::wake, studio, nonces[1])); // still among the last 64
    EXPECT_EQ(read(wakes).size(), 65u);
    handle(request(FindFlags::wake, studio, nonces[0])); // evicted by the 65th
    EXPECT_EQ(read(wakes).size(), 66u);
}

TEST_F(Responder, SendersThatAreRefusedOrZeroGetNothing) {
    {
        std::lock_guard guard(lock);
        refused = loopback;
    }
    EXPECT_FALSE(handle(request()));
    EXPECT_FALSE(handle(request(), 0));
    EXPECT_TRUE(computers->list().empty()) << "not even recorded";
    EXPECT_TRUE(handle(request(), 0x7F000002)) << "another sender is accepted";
}

TEST_F(Responder, RequestsForAnotherPhoneOrMalformedGetNothing) {
    Bytes other = randomBytes(16);
    EXPECT_FALSE(handle(Finder::requestV2(other, freshNonce(), 0, studio, "Studio")));
    EXPECT_FALSE(handle(Finder::requestV1(other, freshNonce())));
    Bytes truncated = request();
    truncated.pop_back();
    EXPECT_FALSE(handle(truncated));
    EXPECT_FALSE(handle(Bytes()));
    EXPECT_TRUE(computers->list().empty());
}

TEST_F(Responder, ArmedQrPairingAnswersUntilFinishedOrExpired) {
    QrChallenge challenge(clock.now(), fixed<8>(randomBytes(8)), fixed<16>(randomBytes(16)));
    auto next = [&] { return *challenge.next(clock.now(), randomBytes(12)); };
    EXPECT_FALSE(handle(next())) << "nothing armed";
    EXPECT_FALSE(responder->arm("tvl-pair://app-store-screenshot"));
    ASSERT_TRUE(responder->arm(challenge.qrText()));

    Bytes qrRequest = next();
    auto answer = handle(qrRequest);
    ASSERT_TRUE(answer);
    later();
    EXPECT_TRUE(handle(qrRequest)) << "a retry of the same request is answered again";
    setState({true, true, std::nullopt});
    later();
    EXPECT_FALSE(handle(next())) << "not while connected";
    setState({false, false, std::nullopt});
    EXPECT_FALSE(handle(next())) << "not while the camera is not ready";
    setState({true, false, std::nullopt});
    EXPECT_EQ(challenge.accept(*answer, clock.now()), (QrChallenge::Paired{token, 5960}));

    QrChallenge second(clock.now(), fixed<8>(randomBytes(8)), fixed<16>(randomBytes(16)));
    ASSERT_TRUE(responder->arm(second.qrText()));
    later();
    QrChallenge first(clock.now(), challenge.session(), challenge.secret()); // the first code, unconsumed
    EXPECT_FALSE(handle(*first.next(clock.now(), randomBytes(12)))) << "a new arm replaces the old pairing";
    EXPECT_TRUE(handle(*second.next(clock.now(), randomBytes(12))));
    responder->finishQr();
    later();
    EXPECT_FALSE(handle(*second.next(clock.now(), randomBytes(12))));
}

TEST_F(Responder, PairingExpiresAfterTwoMinutesWithOneStatus) {
    QrChallenge challenge(clock.now(), fixed<8>(randomBytes(8)), fixed<16>(randomBytes(16)));
    ASSERT_TRUE(responder->arm(challenge.qrText()));
    clock.advance(119.9);
    EXPECT_TRUE(handle(*challenge.next(clock.now(), randomBytes(12)))) << "still armed just before 120 s";
    clock.advance(0.1);
    EXPECT_TRUE(eventually([&] { return !read(statuses).empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(700)); // a few more turns of the receive loop
    EXPECT_EQ(read(statuses), std::vector<std::string>{"Pairing expired. Scan a new QR code."});
    later();
    QrChallenge again(clock.now(), challenge.session(), challenge.secret());
    EXPECT_FALSE(handle(*again.next(clock.now(), randomBytes(12))));
}

TEST_F(Responder, StartCloseAndRestart) {
    EXPECT_TRUE(responder->start(0)) << "running already";
    EXPECT_EQ(responder->port(), port);
    PhoneResponder second(token, computers, "x", 1, {});
    EXPECT_FALSE(second.start(port)) << "the port is taken";
    EXPECT_FALSE(second.port());

    responder->close();
    EXPECT_FALSE(responder->port());
    responder->close();
    ASSERT_TRUE(responder->start(port)) << "the port is free again once closed";
    Peer computer;
    Finder::Nonce nonce = freshNonce();
    later();
    computer.send(Finder::requestV1(token, nonce), port);
    auto answer = computer.receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(Finder::readResponseV1(answer->bytes, token, nonce), 5960);
}

TEST_F(Responder, CallbacksRunOnTheNamedThreadAndMayCloseTheResponder) {
    std::mutex seenLock;
    std::string threadName;
    std::atomic<bool> closed{false};
    PhoneResponder::Callbacks callbacks;
    std::unique_ptr<PhoneResponder> own;
    callbacks.state = [&] {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        {
            std::lock_guard guard(seenLock);
            threadName = name;
        }
        own->close(); // from its own thread: must neither deadlock nor crash
        closed = true;
        return PhoneResponder::State{true, false, std::nullopt};
    };
    own = std::make_unique<PhoneResponder>(token, computers, phoneName, 5960, callbacks);
    ASSERT_TRUE(own->start(0));
    Peer computer;
    computer.send(request(), *own->port());
    EXPECT_TRUE(eventually([&] { return closed.load(); }));
    EXPECT_FALSE(own->port());
    own.reset();
    std::lock_guard guard(seenLock);
    EXPECT_EQ(threadName, "webcam-pairing");
}

} // namespace
} // namespace tavlo
