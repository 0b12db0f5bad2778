#include "TavloCore/protocol/AckPayload.h"

#include "TavloCore/protocol/WireRecord.h"
#include "support/HexBytes.h"

#include <gtest/gtest.h>

namespace tavlo {
namespace {

using test::hex;

// Each field's bytes: ceiling (signed 32), processingUs (unsigned 32), timingValid (32, valid when 1).
TEST(AckPayload, DecodesItsLayoutByteForByte) {
    struct Case {
        const char* bytes;
        std::optional<AckPayload> ack;
    };
    const Case cases[] = {
        {"", AckPayload{0, 0, false}},                                       // no payload: nothing asked
        {"001e8480", AckPayload{2'000'000, 0, false}},                       // a ceiling alone
        {"fffffffb", AckPayload{-5, 0, false}},                              // a negative ceiling, as given
        {"00000000 00001388 00000001", AckPayload{0, 5000, true}},           // the receiver's timing
        {"00000000 ffffffff 00000001", AckPayload{0, 4'294'967'295u, true}}, // the largest time
        {"7fffffff 00000010 00000002", AckPayload{INT32_MAX, 16, false}},    // timingValid is 1 or nothing
        {"80000000 00000010 00000000", AckPayload{INT32_MIN, 16, false}},
        {"00000000 00000010 00000001 deadbeef", AckPayload{0, 16, true}}, // more bytes: ignored
        {"00", std::nullopt},
        {"000000", std::nullopt},
        {"00000000 00", std::nullopt},
        {"00000000 00000010 000000", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AckPayload::decode(hex(c.bytes)), c.ack) << c.bytes;
}

TEST(AckPayload, ReadsWhatMakeAckWrites) {
    EXPECT_EQ(AckPayload::decode(WireRecord::makeAck(7, true, 1234, 2).payload), (AckPayload{0, 1234, true}));
    EXPECT_EQ(AckPayload::decode(WireRecord::makeAck(7, false, 1234, 2).payload), (AckPayload{0, 0, false}));
}

} // namespace
} // namespace tavlo
