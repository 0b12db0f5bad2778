/*
 * Pins the record that carries configs, frames and acks: a twelve-byte header of type, flags, two
 * reserved bytes and a signed 64-bit pts, then the payload. Encoded records are compared with
 * exact hex and decoded again. The helpers that build config payloads, frame flags and acks are
 * checked on their own, since their results fill the flags and payload of such records.
 */
#include "TavloCore/protocol/WireRecord.h"

#include "TavloCore/Crypto/Hex.h"
#include "TavloCore/protocol/ProtocolError.h"
#include "support/HexBytes.h"

#include <gtest/gtest.h>

namespace tavlo {
namespace {

using test::hex;

TEST(WireRecord, EncodesItsLayoutByteForByte) {
    struct Case {
        WireRecord record;
        const char* bytes;
    };
    // 1'500'000 is 0x16e360, and a pts of -1 becomes eight ff bytes. The flags byte 0x06 occurs in
    // a config and in an ack under different names, so flags can be read only together with the
    // type.
    const Case cases[] = {
        {{WireRecord::config, 0x02, 0, {}}, "01020000 0000000000000000"},
        {{WireRecord::config, WireRecord::timingFlag | WireRecord::keyRequestsFlag, 0, {}},
         "01060000 0000000000000000"},
        {{WireRecord::ack, 0x02 | WireRecord::keyFrameWanted, 7, {}}, "03060000 0000000000000007"},
        {{WireRecord::frame, 0x09, 1'500'000, {0xAA, 0xBB}}, "02090000 000000000016e360 aabb"},
        {{WireRecord::ack, 0x03, -1, {}}, "03030000 ffffffffffffffff"},
        {{WireRecord::frame, 0, INT64_MIN, {0}}, "02000000 8000000000000000 00"},
    };
    for (const Case& c : cases) {
        Bytes encoded = c.record.encoded();
        EXPECT_EQ(encoded, hex(c.bytes));
        EXPECT_EQ(WireRecord::decode(encoded), c.record);
    }
}

TEST(WireRecord, DecodeIgnoresReservedBytes) {
    // No field holds the reserved beef, so the record equals one built without it, and encoding
    // writes zeros in its place.
    WireRecord record = WireRecord::decode(hex("0201beef 0000000000000007 55"));
    EXPECT_EQ(record, (WireRecord{2, 1, 7, {0x55}}));
    EXPECT_EQ(record.encoded(), hex("02010000 0000000000000007 55"));
}

TEST(WireRecord, DecodeRefusesSizesOutsideTheLimits) {
    // 11 is one byte short of a header, and maxRecord + 1 is one byte too long.
    for (size_t size : {size_t(0), size_t(11), WireRecord::maxRecord + 1}) {
        Bytes plaintext(size);
        try {
            WireRecord::decode(plaintext);
            ADD_FAILURE() << size << " bytes decoded";
        } catch (const Error<ProtocolError>& e) {
            EXPECT_EQ(e.value, ProtocolError::invalidRecord) << size;
        }
    }
    // Both limits are inclusive: a bare header decodes, and so does a record of exactly maxRecord
    // bytes.
    EXPECT_NO_THROW(WireRecord::decode(Bytes(WireRecord::headerSize)));
    EXPECT_EQ(WireRecord::decode(Bytes(WireRecord::maxRecord)).payload.size(), WireRecord::maxRecord - 12);
}

TEST(WireRecord, ConfigPayload) {
    // Width, height and rate become 0x780, 0x438 and 0x1e; the last argument follows unchanged,
    // with no length before it.
    EXPECT_EQ(WireRecord::configPayload(1920, 1080, 30, hex("00000001 6742 00000001 68ce")),
              hex("00000780 00000438 0000001e 00000001 6742 00000001 68ce"));
    EXPECT_EQ(WireRecord::configPayload(0xFFFFFFFF, 0, 1, {}), hex("ffffffff 00000000 00000001"));
}

TEST(WireRecord, FrameFlagsAndRotation) {
    struct Case {
        bool key;
        int degrees;
        uint8_t flags;
    };
    // Bit 0 marks a key frame, bits 1 and 2 count quarter turns, and 0x08 is set in each row. So
    // 270 gives 3 turns, 0x06, and with 0x08 makes 0x0E. -90 wraps to 270, 360 wraps to 0, and 135
    // drops to 90.
    const Case cases[] = {
        {false, 0, 0x08},  {true, 0, 0x09},    {false, 90, 0x0A},  {false, 180, 0x0C}, {false, 270, 0x0E},
        {true, 270, 0x0F}, {false, -90, 0x0E}, {false, 360, 0x08}, {false, 45, 0x08},  {false, 135, 0x0A},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WireRecord::frameFlags(c.key, c.degrees), c.flags) << c.degrees;

    struct Reading {
        uint8_t flags;
        int degrees;
    };
    // The turn bits count only beside 0x08: 0x06 reads as 0 degrees, 0x0E as 270. The key bit and
    // the high bits of 0xFE change nothing.
    const Reading readings[] = {{0x06, 0},   {0x0E, 270}, {0x0F, 270}, {0x0A, 90},
                                {0x0C, 180}, {0x08, 0},   {0xFE, 270}};
    // Without the cast a uint8_t would print as a character.
    for (const Reading& r : readings)
        EXPECT_EQ(WireRecord::rotation(r.flags), r.degrees) << int(r.flags);
}

TEST(WireRecord, Acks) {
    // With false as the second argument the time 999 is dropped and the payload stays empty.
    WireRecord plain = WireRecord::makeAck(42, false, 999, 2);
    EXPECT_EQ(plain, (WireRecord{WireRecord::ack, 0x02, 42, {}}));
    EXPECT_EQ(WireRecord::makeAck(42, false, 0, 6).flags, 0x02); // the level is masked to two bits

    WireRecord timed = WireRecord::makeAck(-5, true, 0x01020304, 1);
    EXPECT_EQ(timed.flags, 0x01);
    EXPECT_EQ(timed.pts, -5);
    // The payload has the layout of TimingPayload: captureToSendUs is 0, the given time goes in
    // transferUs, and valid is 1.
    EXPECT_EQ(timed.payload, hex("00000000 01020304 00000001"));
}

} // namespace
} // namespace tavlo
