/*
 * Runs the two sides of the pairing handshake against each other, or against a hand-written peer,
 * over a connected socket pair. The computer sends an 8-byte hello, the phone answers with a
 * 16-byte salt, then the computer and the phone each send a 32-byte proof, in that order. Since
 * each side blocks on the other, one of them usually runs in a std::async thread while the test
 * drives the other. Results and errors are folded into an Outcome, so that a failure on either
 * thread can be compared as a value.
 */
#include "TavloCore/protocol/Handshake.h"

#include "TavloCore/Crypto/ByteHelpers.h"
#include "TavloCore/net/SocketError.h"
#include "TavloCore/protocol/ProtocolError.h"
#include "support/ErrorOf.h"
#include "support/Loopback.h"

#include <gtest/gtest.h>

#include <future>
#include <variant>

namespace tavlo {
namespace {

using test::errorOf;

const Bytes token = ascii("pairing-token-16");

// What one side's handshake ended with: its records, or its error.
using Outcome = std::variant<std::shared_ptr<SecureRecords>, ProtocolError, SocketError>;

// Only the two listed error types become values; another exception passes through, and from a
// phone thread it comes out of the future's get().
template <class Run>
Outcome outcome(Run run) {
    try {
        return run();
    } catch (const Error<ProtocolError>& e) {
        return e.value;
    } catch (const Error<SocketError>& e) {
        return e.value;
    }
}

// Runs the phone's side on the accepted end in another thread; like the stream server, it closes the
// connection when its handshake fails.
std::future<Outcome> phoneSide(TCPConnection& accepted, Bytes phoneToken) {
    // The connection is captured by reference, so it must outlive the future. Declaring the future
    // after the pair ensures this, as the destructor of a std::async future waits for its thread.
    return std::async(std::launch::async, [&accepted, phoneToken] {
        Outcome o = outcome([&] { return Handshake::phone(accepted, phoneToken, 5); });
        if (!std::holds_alternative<std::shared_ptr<SecureRecords>>(o))
            accepted.close();
        return o;
    });
}

TEST(Handshake, BothRolesAgreeOnTheChannel) {
    auto [computerEnd, phoneEnd] = test::connectedPair();
    auto phone = phoneSide(*phoneEnd, token);
    auto computerRecords = Handshake::computer(*computerEnd, token, 5);
    auto phoneRecords = std::get<std::shared_ptr<SecureRecords>>(phone.get());

    // One record each way shows that both sides derived the same key and opposite roles.
    WireRecord frame{WireRecord::frame, 0x09, 7, {1, 2, 3}};
    phoneEnd->writeAll(phoneRecords->seal(frame), 5);
    EXPECT_EQ(computerRecords->read(*computerEnd, WireRecord::maxRecord, 5, 5), frame);
    WireRecord ack = WireRecord::makeAck(7, true, 10, 1);
    computerEnd->writeAll(computerRecords->seal(ack), 5);
    EXPECT_EQ(phoneRecords->read(*phoneEnd, 1024, 5, 5), ack);
}

TEST(Handshake, WrongTokenIsWrongKeyOnBothSides) {
    auto [computerEnd, phoneEnd] = test::connectedPair();
    auto phone = phoneSide(*phoneEnd, token);
    // C++17 lambdas cannot capture a structured binding by name, so the init-capture makes a
    // reference to it.
    Outcome computer =
        outcome([&, &c = computerEnd] { return Handshake::computer(*c, ascii("another token"), 5); });
    // The computer reports wrongKey although the phone closes without sending a proof;
    // phoneNotVerified is kept for a proof that arrives and does not match.
    EXPECT_EQ(std::get<ProtocolError>(computer), ProtocolError::wrongKey);
    EXPECT_EQ(std::get<ProtocolError>(phone.get()), ProtocolError::wrongKey);
}

TEST(Handshake, BadHelloTagIsRefusedBeforeThePhoneSendsAnything) {
    for (const char* hello : {"TVL3", "TVL1", "tvl2", "XVL2"}) {
        auto [computerEnd, phoneEnd] = test::connectedPair();
        auto phone = phoneSide(*phoneEnd, token);
        Bytes bytes = ascii(hello);
        // Four more bytes complete the 8-byte hello, so the refusal comes from the tag and not
        // from a short read.
        append(bytes, randomBytes(4));
        computerEnd->writeAll(bytes, 5);
        EXPECT_EQ(std::get<ProtocolError>(phone.get()), ProtocolError::unsupportedClient) << hello;
        // Nothing came back: the first read sees the close.
        EXPECT_EQ(errorOf<SocketError>([&, &c = computerEnd] { c->readExact(1, 5, 5); }),
                  SocketError::closed());
    }
}

// A peer without the token that answers the computer's proof with a proof of its own making.
TEST(Handshake, ImpostorPhoneIsNotVerified) {
    auto [computerEnd, phoneEnd] = test::connectedPair();
    // The reads and writes follow the real phone's order and sizes, so that only the content of
    // the last 32 bytes is wrong.
    auto impostor = std::async(std::launch::async, [&, &p = phoneEnd] {
        p->readExact(8, 5, 5);
        p->writeAll(randomBytes(16), 5);
        p->readExact(32, 5, 5);
        p->writeAll(randomBytes(32), 5);
    });
    Outcome computer = outcome([&, &c = computerEnd] { return Handshake::computer(*c, token, 5); });
    impostor.get();
    EXPECT_EQ(std::get<ProtocolError>(computer), ProtocolError::phoneNotVerified);
}

TEST(Handshake, SilentPeerTimesOut) {
    // Both sides run in turn on this thread: the hello written by the first call waits in the
    // socket until the second reads it.
    auto [computerEnd, phoneEnd] = test::connectedPair();
    Outcome computer = outcome([&, &c = computerEnd] { return Handshake::computer(*c, token, 0.2); });
    EXPECT_EQ(std::get<SocketError>(computer), SocketError::timedOut());
    Outcome phone = outcome([&, &p = phoneEnd] { return Handshake::phone(*p, token, 0.2); });
    // The computer's hello arrived, then nothing more.
    EXPECT_EQ(std::get<SocketError>(phone), SocketError::timedOut());
}

// Each run draws new random values: the bytes on the wire differ, and so do the keys.
TEST(Handshake, EveryRunIsFresh) {
    struct Run {
        Bytes hello, salt;
        Bytes firstRecord;
    };
    auto run = [] {
        auto [computerEnd, phoneEnd] = test::connectedPair();
        auto phone = std::async(std::launch::async, [&, &p = phoneEnd] {
            // Hand-run the phone's side so the test sees the salt it sends.
            Bytes hello = p->readExact(8, 5, 5);
            Bytes salt = randomBytes(16);
            p->writeAll(salt, 5);
            Bytes nonce(hello.begin() + 4, hello.end());
            p->readExact(32, 5, 5);
            // The client nonce is the hello's last four bytes. The proof must be genuine, or the
            // computer would refuse and return no records.
            auto proof = Handshake::serverProof(token, salt, nonce);
            p->writeAll(proof, 5);
            return Run{hello, salt, {}};
        });
        auto records = Handshake::computer(*computerEnd, token, 5);
        Run r = phone.get();
        // The record is the same in both runs and is the first one sealed, so different bytes can
        // only come from different key material.
        r.firstRecord = records->seal({WireRecord::ack, 0, 0, {}});
        return r;
    };
    Run a = run(), b = run();
    EXPECT_NE(a.hello, b.hello);
    EXPECT_NE(a.salt, b.salt);
    EXPECT_NE(a.firstRecord, b.firstRecord);
}

TEST(Handshake, ProofsUseDistinctLabels) {
    Bytes salt = randomBytes(16), nonce = randomBytes(4);
    // Six bytes means that no terminating zero is counted, which would change the HMAC input.
    EXPECT_EQ(Handshake::clientLabel.size(), 6u);
    EXPECT_EQ(Handshake::serverLabel.size(), 6u);
    EXPECT_NE(Handshake::clientProof(token, salt, nonce), Handshake::serverProof(token, salt, nonce));
    Bytes label = ascii(Handshake::clientLabel);
    EXPECT_EQ(Handshake::clientProof(token, salt, nonce), hmacSha256(token, {label, salt, nonce}));
}

} // namespace
} // namespace tavlo
