/*
 * Tests the computer's two ways of finding a phone, QrDiscovery for a scanned code and PhoneFinder
 * for a known token, with datagrams over loopback. Tests on the Discovery fixture talk to a
 * responder, while the FakePhone ones use a bare socket that captures requests and sends hand-made
 * answers. A test moves a search along by calling poll(); send cycles and expiry follow a manual
 * clock that stands still until the test advances it. Real waiting only gives datagrams time to
 * arrive, so a test that wants a new request must advance the clock first.
 */
#include "PairingBytes.h"
#include "ResponderFixture.h"
#include "TavloCore/Crypto/Hex.h"
#include "TavloCore/pairing/Finder.h"
#include "TavloCore/pairing/PhoneFinder.h"
#include "TavloCore/pairing/QrDiscovery.h"
#include "TavloCore/pairing/QrPairing.h"

namespace tavlo {
namespace {

using test::fixed;
using test::loopback;
using test::loopbackOnly;
using test::Peer;

// Counts up from 0x51, so in hex it reads 5152535455565758, the form in which the computer list
// and the wakes name it.
const Bytes computerId = test::sequence(0x51, 8);

// Polls every 10 ms (the manual clock stands still) until something is found or `attempts` ran out.
template <class Discovery>
std::optional<FoundPhone> pollUntilFound(Discovery& discovery, int attempts = 300) {
    // The default of 300 attempts allows about 3 s of real time. A search that should find nothing
    // uses up all its attempts, so those tests pass 30 or 50 instead.
    for (int i = 0; i < attempts; ++i) {
        if (auto found = discovery.poll())
            return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

// The datagrams that reached `peer` within a short while.
std::vector<Datagram> drain(Peer& peer, double firstWait = 2) {
    std::vector<Datagram> out;
    // Waits up to firstWait for the first datagram, then stops at the first gap of 0.2 s. The
    // count is therefore only meaningful once the poll that sends has returned.
    for (auto d = peer.receive(firstWait); d; d = peer.receive(0.2))
        out.push_back(*d);
    return out;
}

class Discovery : public test::ResponderFixture {};

TEST_F(Discovery, AScannedCodePairsOnce) {
    QrDiscovery discovery(port, clock.function(), loopbackOnly);
    EXPECT_FALSE(discovery.poll()) << "no code yet";
    std::string link = discovery.begin();
    EXPECT_TRUE(discovery.active());
    ASSERT_TRUE(responder->arm(link));
    auto found = pollUntilFound(discovery);
    ASSERT_TRUE(found);
    // The name is empty because a QR answer carries just the token and the port.
    EXPECT_EQ(*found, (FoundPhone{loopback, streamPort, token, ""}));
    EXPECT_FALSE(discovery.active());
    // This goes past the 0.75 s between broadcasts, so a search still under way would send again;
    // finding nothing shows that it has ended.
    clock.advance(1);
    EXPECT_FALSE(pollUntilFound(discovery, 30)) << "the phone is returned once";
}

TEST_F(Discovery, TheReplacedCodeStillPairsWhileItLasts) {
    QrDiscovery discovery(port, clock.function(), loopbackOnly);
    std::string first = discovery.begin();
    // At 101 s the first code is still below the 120 s limit, so it stays valid as the previous
    // code beside the new one.
    clock.advance(101);
    std::string second = discovery.begin();
    EXPECT_NE(first, second);
    EXPECT_LT(discovery.age(), 1);
    ASSERT_TRUE(responder->arm(first));
    auto found = pollUntilFound(discovery);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->token, token);
}

TEST_F(Discovery, AReplacedCodeOlderThanTwoMinutesNoLongerPairs) {
    QrDiscovery discovery(port, clock.function(), loopbackOnly);
    std::string first = discovery.begin();
    // Exactly 120 s already counts as expired. The new code is live, but the phone is armed with
    // the old one and so has no request it could answer.
    clock.advance(120);
    discovery.begin();
    ASSERT_TRUE(responder->arm(first));
    EXPECT_FALSE(pollUntilFound(discovery, 50));
}

TEST_F(Discovery, ACodeExpiresAfterTwoMinutes) {
    QrDiscovery discovery(port, clock.function(), loopbackOnly);
    std::string link = discovery.begin();
    clock.advance(120);
    // The expiry shows without a poll in between, since the clock alone decides it.
    EXPECT_FALSE(discovery.active());
    // With the phone armed and ready to answer, the silence below can only come from the
    // computer's side.
    ASSERT_TRUE(responder->arm(link));
    EXPECT_FALSE(discovery.poll());
    EXPECT_FALSE(pollUntilFound(discovery, 30)) << "cancelled: nothing is sent any more";
}

// A fake phone stands in for the responder where a test needs to shape the answers itself.
class FakePhone : public ::testing::Test {
protected:
    Peer phone;
    test::ManualClock clock;
    const Bytes token = randomBytes(16);
    uint16_t target() { return phone.socket.port(); }
};

TEST_F(FakePhone, QrDiscoveryIgnoresDatagramsOfTheWrongSizeOrFromAddressZero) {
    QrDiscovery discovery(target(), clock.function(), loopbackOnly);
    // Reading the link gives the test the phone's half of the pairing, so it can seal a genuine
    // answer and then spoil it.
    auto pairing = QrPairing::fromLink(discovery.begin());
    discovery.poll();
    auto request = phone.receive();
    ASSERT_TRUE(request);
    // 8 bytes of tag, 8 of session, 12 of nonce and 32 of MAC.
    ASSERT_EQ(request->bytes.size(), 60u);
    Bytes answer = *pairing->respond(request->bytes, token, 5960, randomBytes(12));

    // Handed in directly, because a real socket would not deliver a datagram with the sender
    // address 0.
    EXPECT_FALSE(discovery.examine(Datagram{answer, 0, request->port}));
    Bytes longer = answer, shorter = answer;
    longer.push_back(0);
    shorter.pop_back();
    phone.socket.send(longer, loopback, request->port);
    phone.socket.send(shorter, loopback, request->port);
    EXPECT_FALSE(pollUntilFound(discovery, 30));
    // The same answer untouched is still accepted, so the refused ones did not use up the code.
    phone.socket.send(answer, loopback, request->port);
    auto found = pollUntilFound(discovery);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (FoundPhone{loopback, 5960, token, ""}));
}

TEST_F(FakePhone, QrDiscoveryScansBroadcastsAndSweepsOnTheFirstPoll) {
    int scans = 0;
    auto scanner = [&] {
        ++scans;
        return LocalNetwork::Scan{{loopback}, {0x7F000002, 0x7F000003}};
    };
    QrDiscovery discovery(target(), clock.function(), scanner);
    discovery.begin();
    discovery.poll();
    EXPECT_EQ(scans, 1);
    auto first = drain(phone);
    ASSERT_EQ(first.size(), 3u) << "one broadcast and two sweep hosts";
    EXPECT_EQ(first[0].bytes, first[1].bytes) << "the sweep reuses the broadcast cycle's request";

    clock.advance(0.5);
    discovery.poll();
    auto second = drain(phone);
    ASSERT_EQ(second.size(), 2u) << "no broadcast within 0.75 s, but the sweep goes on";
    EXPECT_EQ(second[0].bytes, first[0].bytes);

    // A replacement code: every target gets the current code's request, then the previous one's.
    clock.advance(0.5);
    discovery.begin();
    discovery.poll();
    EXPECT_EQ(scans, 2) << "begin() scans again at once";
    auto third = drain(phone);
    // Three targets times two codes, sent in pairs: index 0 is the current code's request and
    // index 1 the previous one's, both to the same target.
    ASSERT_EQ(third.size(), 6u);
    EXPECT_NE(third[0].bytes, third[1].bytes);
    // The 8 bytes after the tag are the session, which stays the same for a code, so this
    // comparison holds whatever nonce follows it.
    EXPECT_EQ(Bytes(third[1].bytes.begin() + 8, third[1].bytes.begin() + 16),
              Bytes(first[0].bytes.begin() + 8, first[0].bytes.begin() + 16))
        << "the second request is for the previous code";
    // The last scan came with the second begin(). A poll 2.9 s after it is too early for another,
    // and the one at 3.0 s scans again.
    clock.advance(2.9);
    discovery.poll();
    EXPECT_EQ(scans, 2);
    clock.advance(0.1);
    discovery.poll();
    EXPECT_EQ(scans, 3);
}

// Only the two address functions run here, so no datagram goes out to the real network.
TEST_F(FakePhone, WithoutInterfacesOnlyTheLimitedBroadcastWouldBeAddressed) {
    // What discovery falls back to: the scan of an interface list that could not be read.
    LocalNetwork::Scan scan{LocalNetwork::broadcasts({}), LocalNetwork::hosts({})};
    EXPECT_EQ(scan.broadcasts, std::vector<uint32_t>{LocalNetwork::limitedBroadcast});
    EXPECT_TRUE(scan.hosts.empty());
}

TEST_F(Discovery, PhoneFinderInPlainModeGetsTheNameAndRecordsTheComputer) {
    PhoneFinder finder(port, clock.function(), loopbackOnly);
    // The identity is what makes the finder send version-2 requests; it lets the phone record who
    // asks and answer with its own name.
    finder.introduce(computerId, "Studio Mac");
    finder.start(token);
    EXPECT_TRUE(finder.running());
    auto found = pollUntilFound(finder);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (FoundPhone{loopback, streamPort, token, "Pixel 9"}));
    EXPECT_EQ(computers->list(), (std::vector<Computer>{{Hex::encode(computerId), "Studio Mac"}}));
    EXPECT_EQ(read(names), std::vector<std::string>{"Studio Mac"});
    finder.stop();
    EXPECT_FALSE(finder.running());
    EXPECT_FALSE(finder.poll());
}

TEST_F(Discovery, PhoneFinderWithoutIdentityIsAnsweredInVersionOne) {
    // Without introduce() only version-1 requests go out, and their answers have no room for a
    // name.
    PhoneFinder finder(port, clock.function(), loopbackOnly);
    finder.start(token);
    auto found = pollUntilFound(finder);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (FoundPhone{loopback, streamPort, token, ""}));
    EXPECT_TRUE(computers->list().empty()) << "a version-1 request does not say who asks";
}

TEST_F(Discovery, PhoneFinderIdentifiesTheConnectedPhone) {
    // The second field marks the phone as connected; the third, empty here, would name a preferred
    // computer.
    setState({true, true, std::nullopt});
    PhoneFinder plain(port, clock.function(), loopbackOnly);
    plain.introduce(computerId, "Studio Mac");
    plain.start(token);
    EXPECT_FALSE(pollUntilFound(plain, 30)) << "while connected, plain requests are not answered";

    PhoneFinder identifier(port, clock.function(), loopbackOnly);
    identifier.introduce(computerId, "Studio Mac");
    identifier.mode(FindFlags::identify);
    identifier.start(token);
    auto found = pollUntilFound(identifier);
    ASSERT_TRUE(found);
    // Port 0 means there is nothing to connect to now. In identify mode such an answer is still a
    // find, as it tells which phone holds the token.
    EXPECT_EQ(*found, (FoundPhone{loopback, 0, token, "Pixel 9"}));
}

TEST_F(Discovery, WakeFinderWakesTheSleepingPhoneOncePerCycle) {
    setState({false, false, std::nullopt});
    // Two sweep hosts resend the cycle's request on every poll; the phone passes each nonce on once.
    auto scanner = [] { return LocalNetwork::Scan{{loopback}, {0x7F000002}}; };
    PhoneFinder finder(port, clock.function(), scanner);
    finder.introduce(computerId, "Studio Mac");
    finder.mode(FindFlags::wake);
    finder.start(token);
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(finder.poll());
    EXPECT_TRUE(eventually([&] { return read(wakes).size() == 1; }));
    // One second starts a new cycle with a fresh nonce, which the phone takes as a new wake.
    clock.advance(1);
    finder.poll();
    EXPECT_TRUE(eventually([&] { return read(wakes).size() == 2; }));
    // eventually() returns as soon as the second wake is there; this pause leaves time for an
    // unwanted third one to show up before the exact comparison.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(read(wakes), (std::vector<std::string>{Hex::encode(computerId), Hex::encode(computerId)}));

    // The same finder, still in wake mode, gets a normal answer with the stream port once the
    // phone is awake.
    setState({true, false, std::nullopt});
    clock.advance(1);
    auto found = pollUntilFound(finder);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->port, streamPort);
}

TEST_F(Discovery, PhoneFinderIgnoresRemovedAndUnpreferredAnswers) {
    computers->remove(Hex::encode(computerId));
    PhoneFinder finder(port, clock.function(), loopbackOnly);
    finder.introduce(computerId, "Studio Mac");
    finder.start(token);
    // The finder also sends a version-1 request, which carries no identity, so the phone has to
    // leave that one unanswered too.
    EXPECT_FALSE(pollUntilFound(finder, 30)) << "a removed computer gets no answer to either version";
    computers->forgiveRemoved();
    setState({true, false, std::string("0000000000000000")});
    // Without this step no new cycle would begin, and the changed state would not be tried with a
    // fresh request.
    clock.advance(1);
    EXPECT_FALSE(pollUntilFound(finder, 30)) << "another computer is preferred";
    setState({true, false, Hex::encode(computerId)});
    clock.advance(1);
    EXPECT_TRUE(pollUntilFound(finder));
}

// The fake phone reads each cycle's version-2 request and keeps its nonce.
class FakePhoneFinder : public FakePhone {
protected:
    void SetUp() override {
        finder.introduce(computerId, "Studio Mac");
        finder.start(token);
    }
    // One cycle: the requests that reached the phone, and their nonce.
    Finder::Nonce cycle() {
        // Sends only when a cycle is due: the first call works as it stands, but before each later
        // one the test must advance the clock by 1 s. With no datagrams, at() below throws and the
        // test fails instead of reading past the end.
        finder.poll();
        auto datagrams = drain(phone);
        EXPECT_EQ(datagrams.size(), 2u) << "a version-2 and a version-1 request";
        auto request = Finder::read(datagrams.at(0).bytes, token);
        EXPECT_TRUE(request);
        // Both versions carry the same nonce, so an answer in either version fits the cycle.
        EXPECT_EQ(datagrams.at(1).bytes, Finder::requestV1(token, request->nonce));
        from = datagrams.at(0).port;
        return request->nonce;
    }
    // Needs a cycle() first, which stores the port the finder sent from; until then it is 0.
    void answer(ByteView bytes) { phone.socket.send(bytes, loopback, from); }

    // Built from the port and clock of the base class, which are constructed before this member.
    PhoneFinder finder{target(), clock.function(), loopbackOnly};
    uint16_t from = 0;
};

TEST_F(FakePhoneFinder, RemembersTheNoncesOfTheLastFourCycles) {
    std::vector<Finder::Nonce> nonces;
    // Nonces 0 to 4 come from five cycles. Only the last four are kept, so 0 is forgotten and 1 is
    // the oldest that still matches.
    for (int i = 0; i < 5; ++i) {
        if (i > 0)
            clock.advance(1);
        nonces.push_back(cycle());
    }
    answer(Finder::response(token, nonces[0], 5960, "Old"));
    EXPECT_FALSE(pollUntilFound(finder, 30)) << "four cycles before the latest";
    answer(Finder::response(token, nonces[1], 5960, "Pixel"));
    auto found = pollUntilFound(finder);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "Pixel");
    EXPECT_TRUE(finder.running()) << "stopping is the owner's decision";
}

TEST_F(FakePhoneFinder, PortZeroAndForeignAnswersAreIgnoredOutsideIdentifyMode) {
    Finder::Nonce nonce = cycle();
    // Each of these breaks one rule: port 0, a foreign token in version 2, the same in version 1,
    // and 25 bytes, fewer than the 58 of the shortest answer.
    answer(Finder::response(token, nonce, 0, "Busy"));
    answer(Finder::response(randomBytes(16), nonce, 5960, "Impostor"));
    answer(Finder::responseV1(randomBytes(16), nonce, 5960));
    answer(Bytes(25, 1));
    EXPECT_FALSE(pollUntilFound(finder, 30));
    EXPECT_FALSE(finder.examine(Datagram{Finder::response(token, nonce, 5960, "Zero"), 0, from}))
        << "from address 0";
    // A correct answer to the same nonce still counts, so the refused ones did not use it up.
    answer(Finder::responseV1(token, nonce, 6000));
    auto found = pollUntilFound(finder);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (FoundPhone{loopback, 6000, token, ""}));

    finder.mode(FindFlags::identify);
    // The nonce is still known after the find and the mode change, and port 0 is now accepted.
    EXPECT_EQ(finder.examine(Datagram{Finder::response(token, nonce, 0, "Busy"), loopback, from}),
              (FoundPhone{loopback, 0, token, "Busy"}));
}

TEST_F(FakePhoneFinder, ModeChangesSendAtOnceAndIdentifySendsOnlyVersionTwo) {
    cycle();
    // Half a cycle in, nothing is due, so whatever arrives next was caused by the mode change.
    clock.advance(0.5);
    finder.mode(0); // unchanged
    finder.poll();
    EXPECT_FALSE(phone.receive(0.3));
    finder.mode(FindFlags::identify);
    finder.poll();
    auto datagrams = drain(phone);
    // Version 1 has no field for flags and could not ask the phone to identify itself, so it is
    // left out.
    ASSERT_EQ(datagrams.size(), 1u);
    auto request = Finder::read(datagrams[0].bytes, token);
    ASSERT_TRUE(request);
    EXPECT_TRUE(request->identify());
    EXPECT_EQ(request->id, Hex::encode(computerId));
    EXPECT_EQ(request->name, "Studio Mac");

    // Without an identity an identify finder has nothing to send.
    PhoneFinder silent(target(), clock.function(), loopbackOnly);
    silent.mode(FindFlags::identify);
    silent.start(token);
    silent.poll();
    EXPECT_FALSE(phone.receive(0.3));
}

TEST_F(FakePhoneFinder, StartingAgainKeepsLookingForTheFirstPhone) {
    // A start while running changes nothing; only after stop() does a new token take hold.
    finder.start(randomBytes(16));
    EXPECT_EQ(finder.token(), token);
    cycle(); // reads the request with the first token
    finder.stop();
    EXPECT_TRUE(finder.token().empty());
    Bytes second = randomBytes(16);
    finder.start(second);
    // The clock has not moved since the last cycle, so a fresh start sends at once rather than
    // waiting out the old interval.
    finder.poll();
    auto datagrams = drain(phone);
    ASSERT_FALSE(datagrams.empty());
    EXPECT_TRUE(Finder::read(datagrams[0].bytes, second));
}

} // namespace
} // namespace tavlo
