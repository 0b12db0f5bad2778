/*
 * Checks that each end of a sealed channel opens exactly what the other end sealed, in the order
 * it was sealed. Each direction has its own record counter, which never travels with the record:
 * both ends must keep it in step, so a refused record must leave it where it was. The first tests
 * pass sealed frames by hand through seal and open; the later ones send them over a socket pair,
 * where read must find the record boundaries in a byte stream. Error kinds are compared exactly,
 * because they show which check came first.
 */
#include "TavloCore/protocol/SecureRecords.h"

#include "TavloCore/Crypto/ByteHelpers.h"
#include "TavloCore/net/SocketError.h"
#include "TavloCore/protocol/ProtocolError.h"
#include "support/ErrorOf.h"
#include "support/Loopback.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>
#include <vector>

namespace tavlo {
namespace {

using test::errorOf;

// Two ends with the same key material; the last constructor argument tells the phone from the
// computer. Members are initialised in the order they are declared, so token, salt and nonce must
// stay above the two ends.
struct Channel {
    Bytes token = ascii("0123456789abcdef");
    Bytes salt = randomBytes(16);
    Bytes nonce = randomBytes(4);
    SecureRecords phone{token, salt, nonce, true};
    SecureRecords computer{token, salt, nonce, false};
};

// Splits a sealed frame as the reader does: the first four bytes are the length, the rest is
// ciphertext and tag.
WireRecord openFrame(SecureRecords& records, const Bytes& frame) {
    return records.open(BigEndian::read32(frame.data()), ByteView(frame).subspan(4));
}

TEST(SecureRecords, BothDirectionsRoundTrip) {
    Channel c;
    WireRecord config{WireRecord::config, 0x02, 0, WireRecord::configPayload(1920, 1080, 30, {})};
    WireRecord frame{WireRecord::frame, 0x09, 123456, randomBytes(5000)};
    WireRecord ack = WireRecord::makeAck(123456, true, 77, 1);

    EXPECT_EQ(openFrame(c.computer, c.phone.seal(config)), config);
    EXPECT_EQ(openFrame(c.computer, c.phone.seal(frame)), frame);
    EXPECT_EQ(openFrame(c.phone, c.computer.seal(ack)), ack);

    // An empty payload gives the smallest frame: 4 length bytes, a 12-byte header and a 16-byte
    // tag make 32, and the length field counts the last two, 28.
    Bytes empty = c.phone.seal(WireRecord{WireRecord::config, 0, 0, {}});
    EXPECT_EQ(empty.size(), 32u);
    EXPECT_EQ(BigEndian::read32(empty.data()), 28u);
}

TEST(SecureRecords, NeverOpensItsOwnRecords) {
    Channel c;
    // Both of the phone's counters are at 0 here, so the failure comes from the direction alone:
    // sealing and opening use different nonce prefixes.
    EXPECT_EQ(errorOf<ProtocolError>([&] {
                  openFrame(c.phone, c.phone.seal({2, 0, 0, {1}}));
              }),
              ProtocolError::authenticationFailed);
}

TEST(SecureRecords, AlteredRecordsFailAndTheCounterStays) {
    struct Case {
        const char* name;
        std::function<void(Bytes&)> alter;
    };
    // The offset 4 + 3 steps over the length field, so the second case damages ciphertext; the
    // last byte of the frame belongs to the tag.
    const Case cases[] = {
        {"tag bit", [](Bytes& f) { f.back() ^= 0x01; }},
        {"ciphertext bit", [](Bytes& f) { f[4 + 3] ^= 0x40; }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Channel c;
        WireRecord first{WireRecord::frame, 0x09, 1, randomBytes(100)};
        WireRecord second{WireRecord::frame, 0x08, 2, randomBytes(100)};
        Bytes genuine = c.phone.seal(first);
        Bytes next = c.phone.seal(second);
        Bytes altered = genuine;
        k.alter(altered);
        EXPECT_EQ(errorOf<ProtocolError>([&] { openFrame(c.computer, altered); }),
                  ProtocolError::authenticationFailed);
        // The counter did not move: the next record does not open, the genuine first one still does.
        EXPECT_EQ(errorOf<ProtocolError>([&] { openFrame(c.computer, next); }),
                  ProtocolError::authenticationFailed);
        EXPECT_EQ(openFrame(c.computer, genuine), first);
        EXPECT_EQ(openFrame(c.computer, next), second);
    }
}

TEST(SecureRecords, LengthIsAuthenticated) {
    Channel c;
    Bytes frame = c.phone.seal({WireRecord::frame, 0, 0, {1, 2, 3}});
    uint32_t length = BigEndian::read32(frame.data());
    ByteView body = ByteView(frame).subspan(4);
    // The body is untouched and only the length passed beside it is one too large; it still fails
    // because the tag covers the length too. The genuine length then opens the same body.
    EXPECT_EQ(errorOf<ProtocolError>([&] { c.computer.open(length + 1, body); }),
              ProtocolError::authenticationFailed);
    EXPECT_EQ(c.computer.open(length, body).payload, (Bytes{1, 2, 3}));
}

TEST(SecureRecords, ReplayedReorderedAndSkippedRecordsFail) {
    // The records take counters 0, 1 and 2, and their pts repeat those numbers. The computer opens
    // only the record whose counter it expects next, so after r0 both r0 and r2 fail and r1 still
    // opens.
    Channel c;
    Bytes r0 = c.phone.seal({2, 0, 0, {0}});
    Bytes r1 = c.phone.seal({2, 0, 1, {1}});
    Bytes r2 = c.phone.seal({2, 0, 2, {2}});
    EXPECT_NE(r0, c.phone.seal({2, 0, 0, {0}})); // the same record seals differently each time

    EXPECT_EQ(errorOf<ProtocolError>([&] { openFrame(c.computer, r1); }),
              ProtocolError::authenticationFailed); // reordered
    EXPECT_EQ(openFrame(c.computer, r0).pts, 0);
    EXPECT_EQ(errorOf<ProtocolError>([&] { openFrame(c.computer, r0); }),
              ProtocolError::authenticationFailed); // replayed
    EXPECT_EQ(errorOf<ProtocolError>([&] { openFrame(c.computer, r2); }),
              ProtocolError::authenticationFailed); // skipped
    EXPECT_EQ(openFrame(c.computer, r1).pts, 1);
}

TEST(SecureRecords, SizeLimitsAtTheirEdges) {
    Channel c;
    WireRecord largest{WireRecord::frame, 0, 0, Bytes(SecureRecords::maxPayload)};
    Bytes frame = c.phone.seal(largest);
    // The length is the payload plus 12 header and 16 tag bytes: 4,194,292 + 28 = 4,194,320.
    EXPECT_EQ(BigEndian::read32(frame.data()), 4'194'320u);
    EXPECT_EQ(openFrame(c.computer, frame), largest);

    WireRecord tooLarge{WireRecord::frame, 0, 0, Bytes(SecureRecords::maxPayload + 1)};
    EXPECT_EQ(errorOf<ProtocolError>([&] { c.phone.seal(tooLarge); }), ProtocolError::recordTooLarge);
    // A failed seal did not use up a nonce.
    EXPECT_EQ(openFrame(c.computer, c.phone.seal({2, 0, 9, {}})).pts, 9);

    // Fifteen bytes cannot even hold the 16-byte tag, so this is refused as malformed before any
    // decryption.
    EXPECT_EQ(errorOf<ProtocolError>([&] { c.computer.open(28, Bytes(15)); }), ProtocolError::invalidRecord);
    // A body too short for a header is judged by its tag first.
    EXPECT_EQ(errorOf<ProtocolError>([&] { c.computer.open(20, Bytes(20)); }),
              ProtocolError::authenticationFailed);
}

TEST(SecureRecords, ExhaustedCountersRefuseAndStay) {
    Channel c;
    // The largest counter value is never used for a record: last - 1 still seals and opens, and
    // the step to last ends the session in that direction.
    const uint64_t last = std::numeric_limits<uint64_t>::max();
    // The first argument sets the sealing counter and the second the opening one, so the phone's
    // first must equal the computer's second.
    c.phone.startCountersAtForTesting(last - 1, 0);
    c.computer.startCountersAtForTesting(0, last - 1);
    EXPECT_EQ(openFrame(c.computer, c.phone.seal({2, 0, 5, {}})).pts, 5);
    EXPECT_EQ(errorOf<ProtocolError>([&] { c.phone.seal({2, 0, 6, {}}); }), ProtocolError::sessionExhausted);
    // Sixteen zero bytes would fail authentication, so sessionExhausted shows that the counter is
    // checked before the tag.
    EXPECT_EQ(errorOf<ProtocolError>([&] { c.computer.open(28, Bytes(16)); }),
              ProtocolError::sessionExhausted);
}

TEST(SecureRecords, AnyTokenLengthGivesAWorkingKey) {
    // The token is hashed together with the salt, so the key has the same size whatever the
    // token's length, even zero.
    for (size_t length : {0, 1, 16, 100}) {
        Bytes token = randomBytes(length), salt = randomBytes(16), nonce = randomBytes(4);
        SecureRecords phone(token, salt, nonce, true), computer(token, salt, nonce, false);
        EXPECT_EQ(openFrame(computer, phone.seal({2, 0, 1, {7}})).payload, Bytes{7}) << length;
    }
}

TEST(SecureRecords, ReadsFramedRecordsFromAConnection) {
    Channel c;
    auto [near, far] = test::connectedPair();
    WireRecord frame{WireRecord::frame, 0x09, 42, randomBytes(70'000)};
    // A frame this large may not fit in the socket buffers, so writing and reading on one thread
    // could block. The writer uses only the phone's end and this thread only the computer's, so
    // they share no counters.
    std::thread writer([&, &far = far] {
        far->writeAll(c.phone.seal(frame), 5);
        far->writeAll(c.phone.seal({WireRecord::config, 0x02, 0, Bytes(1013)}), 5);
    });
    EXPECT_EQ(c.computer.read(*near, WireRecord::maxRecord, 5, 5), frame);
    EXPECT_GE(c.computer.lastTransfer(), 0.0);
    // The phone's limit is 1,024 bytes of plaintext; 12 + 1013 is one more.
    EXPECT_EQ(errorOf<ProtocolError>([&, &near = near] { c.computer.read(*near, 1024, 5, 5); }),
              ProtocolError::invalidRecord);
    writer.join();
}

// Frames of every size back to back: each write reuses the memory of a larger one before it, and each
// read may take the next record's first bytes along with its body.
TEST(SecureRecords, RecordsWrittenBackToBackArriveWholeAndInOrder) {
    // Large sizes are followed by tiny ones on purpose, so leftovers from a longer record would
    // show. The sizes 1, 3 and 4 put the next length field at uneven offsets in the stream.
    const size_t sizes[] = {70'000, 0, 1, 1013, 3, 300'000, 12, 4, 65'536, 0};
    Channel c;
    auto [near, far] = test::connectedPair();
    std::vector<WireRecord> sent;
    // The index goes into the header too, so the two empty records differ and a swap would be
    // noticed.
    for (size_t i = 0; i < std::size(sizes); ++i)
        sent.push_back({WireRecord::frame, uint8_t(i), int64_t(i), randomBytes(sizes[i])});
    std::thread writer([&, &far = far] {
        for (const WireRecord& record : sent)
            c.phone.write(*far, record, 5);
    });
    // One record object is reused for all the reads: after 70,000 bytes the next payload must come
    // out empty, not keep old content.
    WireRecord received;
    for (const WireRecord& record : sent) {
        c.computer.read(*near, WireRecord::maxRecord, 5, 5, received);
        EXPECT_EQ(received, record) << record.payload.size() << " bytes";
    }
    writer.join();
}

// The first record and `split` bytes of the second are there when the first is read; the rest comes
// only after it.
TEST(SecureRecords, ARecordSplitAnywhereAfterTheOneBeforeIsReadWhole) {
    // The splits fall before the second record, inside its length (1 and 3), right after it (4),
    // one byte into the body (5), and 100 payload bytes past the header (116).
    for (size_t split : {size_t(0), size_t(1), size_t(3), size_t(4), size_t(5), size_t(4 + 12 + 100)}) {
        Channel c;
        auto [near, far] = test::connectedPair();
        const WireRecord first{WireRecord::frame, 1, 1, randomBytes(33'000)};
        const WireRecord second{WireRecord::config, 2, 2, randomBytes(500)};
        Bytes both = c.phone.seal(first);
        const size_t boundary = both.size();
        append(both, c.phone.seal(second));
        // Writing and reading share this thread, so what is written before a read must fit in the
        // socket buffers.
        far->writeAll(ByteView(both).first(boundary + split), 5);
        EXPECT_EQ(c.computer.read(*near, WireRecord::maxRecord, 5, 5), first) << split;
        far->writeAll(ByteView(both).subspan(boundary + split), 5);
        EXPECT_EQ(c.computer.read(*near, WireRecord::maxRecord, 5, 5), second) << split;
    }
}

// Once some of a length has come with the body before it, the record has begun: its rest is due
// within the record's time-out, not the first byte's.
TEST(SecureRecords, ALengthBegunWithTheLastBodyIsDueWithinTheRecordTimeout) {
    Channel c;
    auto [near, far] = test::connectedPair();
    Bytes frames = c.phone.seal({WireRecord::frame, 0, 0, Bytes(100)});
    const Bytes next = c.phone.seal({WireRecord::frame, 0, 1, Bytes(100)});
    // Only two of the four length bytes are sent, so the second record has begun but its size
    // cannot be known.
    frames.insert(frames.end(), next.begin(), next.begin() + 2);
    far->writeAll(frames, 5);
    // The last two arguments are the wait for a record's first byte, 30 seconds, and the time for
    // the rest once it has begun, 0.2.
    c.computer.read(*near, WireRecord::maxRecord, 30, 0.2);
    EXPECT_EQ(
        errorOf<SocketError>([&, &near = near] { c.computer.read(*near, WireRecord::maxRecord, 30, 0.2); }),
        SocketError::timedOut());
}

TEST(SecureRecords, ReadRefusesImpossibleLengthsBeforeReadingTheBody) {
    // The smallest possible length is 28 and the largest 4,194,320, so 27 and 4,194,321 are the
    // nearest values outside. The last value would be negative if read as signed.
    for (uint32_t length : {0u, 27u, 4'194'321u, 0xFFFFFFFFu}) {
        Channel c;
        auto [near, far] = test::connectedPair();
        uint8_t prefix[4];
        BigEndian::write32(prefix, length);
        // No body follows and the connection stays open, so a reader that waited for one would end
        // with a time-out instead of invalidRecord.
        far->writeAll(ByteView(prefix, 4), 5);
        EXPECT_EQ(errorOf<ProtocolError>(
                      [&, &near = near] { c.computer.read(*near, WireRecord::maxRecord, 5, 5); }),
                  ProtocolError::invalidRecord)
            << length;
    }
}

TEST(SecureRecords, ReadPassesSocketErrorsUp) {
    Channel c;
    auto [near, far] = test::connectedPair();
    // The length 40 is within the limits, so read goes on to the body and meets the close after
    // three of its 40 bytes.
    uint8_t half[] = {0, 0, 0, 40, 1, 2, 3};
    far->writeAll(half, 5);
    far->close();
    EXPECT_EQ(
        errorOf<SocketError>([&, &near = near] { c.computer.read(*near, WireRecord::maxRecord, 5, 5); }),
        SocketError::closed());
}

} // namespace
} // namespace tavlo
