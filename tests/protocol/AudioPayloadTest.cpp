#include "TavloCore/audio/AudioPayload.h"

#include "support/HexBytes.h"

#include <gtest/gtest.h>

namespace tavlo {
namespace {

using test::hex;

// captureUs (signed 64, big-endian), then the Opus packet as it is (TOC byte 0xf8: full band, 20 ms,
// mono, one frame).
TEST(AudioPayload, EncodesItsLayoutByteForByte) {
    struct Case {
        AudioPayload audio;
        const char* bytes;
    };
    const Case cases[] = {
        {{1'500'000, hex("f8fffe")}, "000000000016e360 f8fffe"},
        {{0, hex("00")}, "0000000000000000 00"},
        {{-20'000, hex("f8")}, "ffffffffffffb1e0 f8"},                // before the clock's zero
        {{0x0102030405060708, hex("aabb")}, "0102030405060708 aabb"}, // most significant first
        {{INT64_MIN, hex("f8fffe")}, "8000000000000000 f8fffe"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.audio.encode(), hex(c.bytes)) << c.bytes;
        EXPECT_EQ(AudioPayload::decode(hex(c.bytes)), c.audio) << c.bytes;
    }
}

TEST(AudioPayload, DecodesOnePacketOfOneTo1275BytesAndNothingElse) {
    struct Case {
        size_t size;
        bool decodes;
    };
    const Case cases[] = {
        {0, false},        {7, false},       {8, false}, // no packet
        {9, true},         {8 + 1275, true},             // one byte, the largest packet
        {8 + 1276, false},
    };
    for (const Case& c : cases) {
        const Bytes payload(c.size, 0x5a);
        const std::optional<AudioPayload> audio = AudioPayload::decode(payload);
        ASSERT_EQ(audio.has_value(), c.decodes) << c.size;
        if (audio) {
            EXPECT_EQ(audio->packet.size(), c.size - 8);
        }
    }
}

} // namespace
} // namespace tavlo
