/*
 * Pins the twelve-byte timing payload in both directions, comparing encoded values with exact hex
 * and decoded hex with an optional TimingPayload.
 */
#include "TavloCore/protocol/TimingPayload.h"

#include "support/HexBytes.h"

#include <gtest/gtest.h>

namespace tavlo {
namespace {

using test::hex;

// Each field's bytes: captureToSendUs (unsigned 32), transferUs (unsigned 32), valid (32, valid when 1).
TEST(TimingPayload, EncodesItsLayoutByteForByte) {
    struct Case {
        TimingPayload timing;
        const char* bytes;
    };
    // 12'500 is 0x30d4 and 3'250 is 0xcb2. The last row gives each byte of the two times its own
    // value, so swapped bytes or swapped fields would show.
    const Case cases[] = {
        {{0, 0, false}, "00000000 00000000 00000000"},
        {{12'500, 3'250, true}, "000030d4 00000cb2 00000001"},           // 12.5 ms, 3.25 ms
        {{4'294'967'295u, 1, true}, "ffffffff 00000001 00000001"},       // the largest time
        {{0x01020304, 0x0a0b0c0d, false}, "01020304 0a0b0c0d 00000000"}, // byte order: most significant first
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.timing.encode(), hex(c.bytes)) << c.bytes;
}

// Eleven bytes give nullopt just as an empty input does, while sixteen decode from their first
// twelve.
TEST(TimingPayload, DecodesTwelveBytesOrMoreAndNothingShorter) {
    struct Case {
        const char* bytes;
        std::optional<TimingPayload> timing;
    };
    // The valid word counts as a whole: 0x01000001 ends in a 1 byte and still decodes to false, so
    // a test of the lowest bit or byte alone would fail here. The times are kept even when valid
    // is false.
    const Case cases[] = {
        {"000030d4 00000cb2 00000001", TimingPayload{12'500, 3'250, true}},
        {"000030d4 00000cb2 00000000", TimingPayload{12'500, 3'250, false}}, // measured nothing yet
        {"000030d4 00000cb2 00000002", TimingPayload{12'500, 3'250, false}}, // valid is 1 or nothing
        {"000030d4 00000cb2 01000001", TimingPayload{12'500, 3'250, false}},
        {"ffffffff ffffffff 00000001", TimingPayload{4'294'967'295u, 4'294'967'295u, true}},
        {"000030d4 00000cb2 00000001 deadbeef", TimingPayload{12'500, 3'250, true}}, // later fields: ignored
        {"", std::nullopt},
        {"000030d4", std::nullopt},
        {"000030d4 00000cb2 000000", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TimingPayload::decode(hex(c.bytes)), c.timing) << c.bytes;
}

} // namespace
} // namespace tavlo
