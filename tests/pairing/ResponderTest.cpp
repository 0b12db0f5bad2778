/*
 * Checks which requests a phone responder answers, what it records about the computers that ask,
 * and how it limits repeats. Most tests hand datagrams straight to handle() with a chosen sender
 * address and a manual clock, so intervals pass without waiting. Real sockets are used where the
 * receive thread, the port or the callbacks matter. An answer starts a reply interval for its
 * address, so a test must call later() or advance the clock before silence can be put down to the
 * rule it checks. The last test runs on real time, with a computer searching while its old
 * requests are replayed.
 */
#include "PairingBytes.h"
#include "ResponderFixture.h"
#include "TavloCore/Crypto/Hex.h"
#include "TavloCore/net/IPv4.h"
#include "TavloCore/pairing/Finder.h"
#include "TavloCore/pairing/PhoneFinder.h"
#include "TavloCore/pairing/QrChallenge.h"

#include <poll.h>
#include <pthread.h>

#include <atomic>
#include <thread>

namespace tavlo {
namespace {

using test::fixed;
using test::loopback;
using test::Peer;

// Ids are eight bytes, here 0x51 to 0x58 and 0xA1 to 0xA8. The saved list and the wake callback
// use their hex form, hence the pair of constants for each computer.
const Finder::ComputerId studio = fixed<8>(test::sequence(0x51, 8));
const std::string studioId = Hex::encode(studio);
const Finder::ComputerId laptop = fixed<8>(test::sequence(0xA1, 8));
const std::string laptopId = Hex::encode(laptop);

// Requests are remembered by nonce, so one that should count as new needs its own.
Finder::Nonce freshNonce() {
    return fixed<16>(randomBytes(16));
}

class Responder : public test::ResponderFixture {
protected:
    // Default arguments are evaluated at each call, so every plain request() carries a new nonce.
    // Pass one explicitly when the answer has to be read with it or the request repeated.
    Bytes request(uint8_t flags = 0, const Finder::ComputerId& id = studio,
                  const Finder::Nonce& nonce = freshNonce()) {
        return Finder::requestV2(token, nonce, flags, id, id == studio ? "Studio" : "Laptop");
    }
    // Runs on the test's own thread and returns the answer instead of sending it, so `from` can be
    // an address no socket here has.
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
    // Read without waiting: the computer must be recorded, and its name passed on, before the
    // answer goes out.
    EXPECT_EQ(computers->list(), (std::vector<Computer>{{studioId, "Studio"}}));
    EXPECT_EQ(read(names), std::vector<std::string>{"Studio"});
}

// State holds, in order, whether the camera is ready, whether a computer is connected, and the id
// of the preferred computer, if any. A connected phone answers only a request with the identify
// flag, and with port 0 in place of 5960; an idle one leaves that flag unanswered. Another
// computer being preferred silences a plain request, but not the identify answer while connected.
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
        // All cases come from one address, so without this an answered case would silence the
        // next.
        later();
        Finder::Nonce nonce = freshNonce();
        auto answer = handle(request(c.flags, studio, nonce));
        // Stops the test on a mismatch, so the expected port below is read only when there is one.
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
    // The refusal starts no reply interval, so the same kind of request can be answered right
    // after the removed computers are forgiven, with no later() between.
    EXPECT_FALSE(handle(Finder::requestV1(token, freshNonce())));
    computers->forgiveRemoved();
    EXPECT_TRUE(handle(Finder::requestV1(token, freshNonce())));
    later();
    // One later() covers both checks below: the first gets no answer, so the second is refused for
    // its state and not for the interval.
    setState({true, false, studioId});
    EXPECT_FALSE(handle(Finder::requestV1(token, freshNonce()))) << "nor while a computer is preferred";
    setState({true, true, std::nullopt});
    EXPECT_FALSE(handle(Finder::requestV1(token, freshNonce()))) << "nor while connected";
}

// The interval runs from the last answer, not from the last request: the refusals at 0.1 s do not
// put off the answer at 0.16 s. At 0.309 s the first address is 0.149 s past its answer and still
// held back, which places the limit above 0.149 s and no higher than 0.16 s.
TEST_F(Responder, OneAnswerPerReplyIntervalToEachAddress) {
    const uint32_t other = 0x7F000002;
    EXPECT_TRUE(handle(request()));
    EXPECT_TRUE(handle(request(0, laptop), other)) << "another address has its own interval";
    clock.advance(0.1);
    EXPECT_FALSE(handle(request())) << "0.1 s after the last answer";
    EXPECT_FALSE(handle(Finder::requestV1(token, freshNonce())));
    EXPECT_FALSE(handle(request(0, laptop), other));
    clock.advance(0.06);
    // Junk never counts as an answer, so it cannot hold genuine requests back.
    EXPECT_FALSE(handle(Bytes(60, 0x55)));
    EXPECT_TRUE(handle(request())) << "0.16 s after the last answer";
    clock.advance(0.149);
    EXPECT_FALSE(handle(request()));
    EXPECT_TRUE(handle(request(0, laptop), other)) << "0.309 s after its last answer";
}

// A find request proves the token, not who sends it or when: one already answered is a replay, whoever
// sends it and in either version, for a minute. One that was held back by the reply interval is not.
TEST_F(Responder, ARequestAlreadyAnsweredIsAReplay) {
    const uint32_t other = 0x7F000002;
    const Finder::Nonce nonce = freshNonce();
    const Bytes v2 = request(0, studio, nonce);
    // Same nonce as the version-2 request but different bytes, so a memory of whole datagrams
    // would miss it.
    const Bytes v1 = Finder::requestV1(token, nonce);
    ASSERT_TRUE(handle(v2));
    // The delays add up from the first answer at 0: replays at 1, 2 and 3 s, a fresh request at 4
    // s, then 59.9 s, 60 s and 60.2 s. The answer at 60 s starts a new minute, so the copy at 60.2
    // s is refused although its address was last answered at 0.
    struct Case {
        const char* what;
        double after; // seconds since the case before
        Bytes datagram;
        uint32_t from;
        bool answered;
    } cases[] = {
        {"the same request again", 1, v2, loopback, false},
        {"from another address", 1, v2, other, false},
        {"the version-1 request of the same cycle", 1, v1, other, false},
        {"a fresh version-1 request", 1, Finder::requestV1(token, freshNonce()), other, true},
        {"the same request 59.9 s after its answer", 55.9, v2, other, false},
        {"the same request a minute after its answer", 0.1, v2, other, true},
        {"that again at once, past the interval", 0.2, v2, loopback, false},
    };
    for (const Case& c : cases) {
        clock.advance(c.after);
        EXPECT_EQ(handle(c.datagram, c.from).has_value(), c.answered) << c.what;
    }

    // A copy held back by the interval is answered when it comes again (the computer sends each cycle's
    // request to several addresses); a replay is not even recorded.
    clock.advance(1);
    const Bytes early = request(0, laptop);
    // Answers another request from the same address, which puts `early` inside the interval
    // without its nonce having been answered.
    ASSERT_TRUE(handle(request()));
    EXPECT_FALSE(handle(early)) << "within the interval";
    clock.advance(0.2);
    EXPECT_TRUE(handle(early));
    // Emptied first, so that an entry made by the replay would show.
    computers->clear();
    clock.advance(1);
    EXPECT_FALSE(handle(early));
    EXPECT_TRUE(computers->list().empty());
}

// The answered nonces are kept in bounded memory: past that many within the minute, the oldest is
// forgotten (and a replay of it answered again, once).
TEST_F(Responder, AnsweredNoncesAreKeptInBoundedMemory) {
    std::vector<Bytes> requests;
    // One request more than fits, so exactly the first nonce is pushed out.
    for (size_t i = 0; i <= PhoneResponder::maxAnsweredNonces; ++i) {
        requests.push_back(Finder::requestV1(token, freshNonce()));
        clock.advance(0.001);
        ASSERT_TRUE(handle(requests.back(), 0x0A000000 + uint32_t(i))) << i;
    }
    clock.advance(1);
    // Must come before the check of requests[0]: answering that one stores its nonce again, which
    // would push out requests[1], by then the oldest.
    EXPECT_FALSE(handle(requests[1])) << "still remembered";
    clock.advance(1);
    EXPECT_TRUE(handle(requests[0])) << "forgotten";
}

// The four datagrams leave one socket with the clock standing still, so wakes are not subject to
// the reply interval. The repeated request has the same nonce and must give one wake, not two.
TEST_F(Responder, WakeRequestsArePassedOnOncePerNonce) {
    setState({false, false, std::nullopt});
    Peer computer;
    Bytes wake = request(FindFlags::wake);
    computer.send(wake, port);
    computer.send(wake, port);
    computer.send(request(FindFlags::wake, laptop), port);
    computer.send(request(0), port); // no wake flag: recorded only
    EXPECT_TRUE(eventually([&] { return read(wakes).size() == 2 && computers->list().size() == 2; }));
    // Also gives the last datagram time to be handled, so a wrong third wake would show in the
    // check below.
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
    // Order matters here too: nonces[0] counts as new when it returns, and taking it in would push
    // out nonces[1].
    handle(request(FindFlags::wake, studio, nonces[1])); // still among the last 64
    EXPECT_EQ(read(wakes).size(), 65u);
    handle(request(FindFlags::wake, studio, nonces[0])); // evicted by the 65th
    EXPECT_EQ(read(wakes).size(), 66u);
}

TEST_F(Responder, SendersThatAreRefusedOrZeroGetNothing) {
    {
        // The callbacks take this same non-recursive mutex, so it has to be released before
        // handle() is called.
        std::lock_guard guard(lock);
        refused = loopback;
    }
    EXPECT_FALSE(handle(request()));
    // The accepts callback lets 0 through, as only loopback is refused, so the responder itself
    // must turn it down.
    EXPECT_FALSE(handle(request(), 0));
    EXPECT_TRUE(computers->list().empty()) << "not even recorded";
    EXPECT_TRUE(handle(request(), 0x7F000002)) << "another sender is accepted";
}

// Nothing is answered in this test, so no interval is running that could explain the silence.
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
    // Each call builds a new request from 12 fresh random bytes, at the manual clock's present
    // time.
    auto next = [&] { return *challenge.next(clock.now(), randomBytes(12)); };
    EXPECT_FALSE(handle(next())) << "nothing armed";
    EXPECT_FALSE(responder->arm("tvl-pair://app-store-screenshot"));
    ASSERT_TRUE(responder->arm(challenge.qrText()));

    Bytes qrRequest = next();
    auto answer = handle(qrRequest);
    ASSERT_TRUE(answer);
    later();
    // Unlike a find request, a QR request answered once is not treated as a replay.
    EXPECT_TRUE(handle(qrRequest)) << "a retry of the same request is answered again";
    setState({true, true, std::nullopt});
    later();
    EXPECT_FALSE(handle(next())) << "not while connected";
    setState({false, false, std::nullopt});
    // Needs no later(): the request before it went unanswered.
    EXPECT_FALSE(handle(next())) << "not while the camera is not ready";
    setState({true, false, std::nullopt});
    // The answer taken earlier still completes the pairing and hands the computer the phone's
    // token and stream port.
    EXPECT_EQ(challenge.accept(*answer, clock.now()), (QrChallenge::Paired{token, 5960}));

    QrChallenge second(clock.now(), fixed<8>(randomBytes(8)), fixed<16>(randomBytes(16)));
    ASSERT_TRUE(responder->arm(second.qrText()));
    later();
    QrChallenge first(clock.now(), challenge.session(), challenge.secret()); // the first code, unconsumed
    EXPECT_FALSE(handle(*first.next(clock.now(), randomBytes(12)))) << "a new arm replaces the old pairing";
    EXPECT_TRUE(handle(*second.next(clock.now(), randomBytes(12))));
    responder->finishQr();
    // Without this the silence could come from the interval started by the answer just above, not
    // from finishQr().
    later();
    EXPECT_FALSE(handle(*second.next(clock.now(), randomBytes(12))));
}

// Answering a request does not end the pairing: it is answered at 119.9 s and still expires at 120
// s. The receive loop notices the expiry on its own thread, so the test waits in real time for the
// status although the clock is manual.
TEST_F(Responder, PairingExpiresAfterTwoMinutesWithOneStatus) {
    QrChallenge challenge(clock.now(), fixed<8>(randomBytes(8)), fixed<16>(randomBytes(16)));
    ASSERT_TRUE(responder->arm(challenge.qrText()));
    clock.advance(119.9);
    EXPECT_TRUE(handle(*challenge.next(clock.now(), randomBytes(12)))) << "still armed just before 120 s";
    clock.advance(0.1);
    EXPECT_TRUE(eventually([&] { return !read(statuses).empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(700)); // a few more turns of the receive loop
    EXPECT_EQ(read(statuses), std::vector<PhoneResponder::Status>{PhoneResponder::Status::pairingExpired});
    later();
    // Same session and secret but started now, so the silence comes from the responder's expiry
    // and not from the age of the challenge.
    QrChallenge again(clock.now(), challenge.session(), challenge.secret());
    EXPECT_FALSE(handle(*again.next(clock.now(), randomBytes(12))));
}

TEST_F(Responder, StartCloseAndRestart) {
    // A start while running reports success and keeps the port; asking for port 0 does not pick a
    // new one.
    EXPECT_TRUE(responder->start(0)) << "running already";
    EXPECT_EQ(responder->port(), port);
    PhoneResponder second(token, computers, "x", 1, {});
    EXPECT_FALSE(second.start(port)) << "the port is taken";
    EXPECT_FALSE(second.port());

    responder->close();
    EXPECT_FALSE(responder->port());
    // Closing twice must do no harm, and the same object can be started again afterwards.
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
    // Declared ahead of the callback, which captures it by reference and needs it filled before
    // the first datagram arrives.
    std::unique_ptr<PhoneResponder> own;
    callbacks.state = [&] {
        // Linux thread names take at most 16 bytes, the ending zero included.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        {
            std::lock_guard guard(seenLock);
            threadName = name;
        }
        own->close(); // from its own thread: must neither deadlock nor crash
        // Set after close() returns, so the port check below cannot run too early.
        closed = true;
        return PhoneResponder::State{true, false, std::nullopt};
    };
    own = std::make_unique<PhoneResponder>(token, computers, phoneName, 5960, callbacks);
    ASSERT_TRUE(own->start(0));
    Peer computer;
    computer.send(request(), *own->port());
    EXPECT_TRUE(eventually([&] { return closed.load(); }));
    EXPECT_FALSE(own->port());
    // The flag is set before the callback returns, so the responder's thread may still be inside
    // it when the destructor runs.
    own.reset();
    std::lock_guard guard(seenLock);
    EXPECT_EQ(threadName, "webcam-pairing");
}

// A computer looks for its phone while someone replays its requests, caught earlier on the network,
// from another address at 50 a second. The replays are answered no more, and the computer, with its own
// reply interval, finds the phone at its first try, within a second.
TEST(ResponderUnderReplay, TheComputerStillFindsItsPhoneAtOnce) {
    const Bytes token = randomBytes(16);
    auto computers = std::make_shared<SavedComputers>(std::make_shared<test::MemoryDefaults>());
    PhoneResponder::Callbacks callbacks;
    callbacks.state = [] { return PhoneResponder::State{true, false, std::nullopt}; };
    PhoneResponder responder(token, computers, "Pixel 9", 5960, callbacks);
    ASSERT_TRUE(responder.start(0));
    const uint16_t port = *responder.port();
    // Eight bytes of 0x51, in parentheses because braces would make a list of two bytes.
    const Bytes id(8, 0x51);

    // Three cycles of the computer's requests, as caught on their way; each cycle's version-2 request
    // reaches the phone and is answered.
    Peer wire;
    std::vector<Bytes> caught;
    {
        // Two clocks are at work: the finder's is manual and stepped a second per cycle, while the
        // responder was given none, so the 160 ms sleep has to outlast its reply interval in real
        // time.
        test::ManualClock cycles;
        // Aimed at the `wire` socket instead of the phone, so its requests can be collected there.
        PhoneFinder finder(wire.socket.port(), cycles.function(), test::loopbackOnly);
        finder.introduce(id, "Studio");
        finder.start(token);
        Peer computer;
        for (int cycle = 0; cycle < 3; ++cycle) {
            finder.poll();
            for (int i = 0; i < 2; ++i) {
                auto datagram = wire.receive();
                ASSERT_TRUE(datagram);
                caught.push_back(datagram->bytes);
            }
            // The first of the two datagrams just caught: index 0, then 2, then 4. The other of
            // each pair never reaches the phone, yet its replay must go unanswered too, as it
            // belongs to a cycle already answered.
            computer.send(caught[caught.size() - 2], port);
            ASSERT_TRUE(computer.receive()) << "cycle " << cycle;
            cycles.advance(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(160));
        }
    }

    const int replayer = test::socketFrom(0x7F000002, SOCK_DGRAM);
    std::atomic<bool> replaying{true};
    std::thread replay([&] {
        const sockaddr_in phone = socketAddress(loopback, port);
        for (size_t i = 0; replaying; ++i) {
            // Goes round the six caught datagrams, one every 20 ms, so each returns every 120 ms
            // or so.
            const Bytes& datagram = caught[i % caught.size()];
            ::sendto(replayer, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&phone),
                     sizeof phone);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the replays are under way

    PhoneFinder finder(port, monotonicNow, test::loopbackOnly);
    finder.introduce(id, "Studio");
    finder.start(token);
    const double start = monotonicNow();
    std::optional<FoundPhone> found;
    // No ASSERT may stand between the start of the thread and its join: returning early would
    // destroy a joinable std::thread, which ends the process.
    while (!found && monotonicNow() - start < 1) {
        found = finder.poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    replaying = false;
    replay.join();
    EXPECT_TRUE(found) << "not found within a second";

    // Not one replay was answered.
    pollfd answers{replayer, POLLIN, 0};
    // The replay thread never reads its socket, so an answer to any replay would still be queued
    // and make it readable. Zero means that none came, with 100 ms allowed for a late one.
    EXPECT_EQ(::poll(&answers, 1, 100), 0);
    ::close(replayer);
    responder.close();
}

} // namespace
} // namespace tavlo
