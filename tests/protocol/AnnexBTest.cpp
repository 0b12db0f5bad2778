/*
 * Pins down how an H.264 byte stream is cut into units at its start codes, and how those units are
 * turned into length-prefixed form and back. Units are ranges of offsets into the buffer they were
 * found in, so they mean nothing without it. Inputs and expected results are hex text decoded by
 * hex(), and whole results are compared.
 */
#include "TavloCore/protocol/AnnexB.h"

#include "support/HexBytes.h"

#include <gtest/gtest.h>

namespace tavlo {
namespace {

using test::hex;

std::vector<Bytes> unitBytes(const Bytes& buffer) {
    std::vector<Bytes> out;
    for (AnnexB::Range r : AnnexB::units(buffer))
        out.emplace_back(buffer.begin() + r.begin, buffer.begin() + r.end);
    return out;
}

TEST(AnnexB, Units) {
    struct Case {
        const char* name;
        const char* buffer;
        std::vector<const char*> units;
    };
    // Zeros before a start code are shared out: in 6500 0000 000001 the last two belong to the
    // 3-byte code, one more makes it a 4-byte code, and the two left stay in the unit as 650000.
    const Case cases[] = {
        {"three units, mixed start codes",
         "00000001 67aa 000001 68bb 00000001 65cc",
         {"67aa", "68bb", "65cc"}},
        {"leading bytes before the first code", "6742 000001 65", {"65"}},
        {"two codes in a row", "000001 000001 65", {"65"}},
        {"no start code", "6742aabb", {}},
        {"too short", "0000", {}},
        {"empty", "", {}},
        {"code at the very end", "000001 65 000001", {"65"}},
        {"only one zero is taken off", "000001 6500 0000 000001 41", {"650000", "41"}},
        {"zero before a 3-byte code", "000001 65aa00 000001 41", {"65aa", "41"}},
        {"a code inside a 4-byte code's zeros", "0000000001 65", {"65"}},
    };
    for (const Case& c : cases) {
        std::vector<Bytes> expected;
        for (const char* u : c.units)
            expected.push_back(hex(u));
        EXPECT_EQ(unitBytes(hex(c.buffer)), expected) << c.name;
    }
}

TEST(AnnexB, TypesAndIdr) {
    // 0xe8 is 1110 1000 in binary; its low five bits give 8, the same type as 0x68.
    Bytes buffer = hex("00000001 67aa 00000001 e8bb 00000001 65cc");
    auto units = AnnexB::units(buffer);
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(AnnexB::type(buffer, units[0]), 7);
    EXPECT_EQ(AnnexB::type(buffer, units[1]), 8); // the forbidden and reference bits are not part of the type
    EXPECT_TRUE(AnnexB::hasIDR(buffer));
    EXPECT_FALSE(AnnexB::hasIDR(hex("00000001 41aa 00000001 01bb")));
    EXPECT_FALSE(AnnexB::hasIDR(hex("65")));
}

TEST(AnnexB, ParameterSets) {
    // With two sets of each kind, the first of each is taken; a buffer lacking either kind gives
    // no result.
    auto sets = AnnexB::parameterSets(hex("00000001 6701 00000001 6702 00000001 6803 00000001 6804"));
    ASSERT_TRUE(sets);
    EXPECT_EQ(sets->sps, hex("6701"));
    EXPECT_EQ(sets->pps, hex("6803"));
    EXPECT_FALSE(AnnexB::parameterSets(hex("00000001 6701 00000001 65aa")));
    EXPECT_FALSE(AnnexB::parameterSets(hex("00000001 6803")));
    EXPECT_FALSE(AnnexB::parameterSets({}));
}

TEST(AnnexB, ToLengthPrefixed) {
    struct Case {
        const char* annexB;
        const char* lengthPrefixed;
    };
    // Units of types 7, 8 and 9 are dropped and the others get a 4-byte length. When nothing is
    // left, the result is empty, not an error.
    const Case cases[] = {
        {"00000001 0910 00000001 6588", "00000002 6588"},
        {"00000001 67aa 00000001 68bb 00000001 65cc 000001 41dddd", "00000002 65cc 00000003 41dddd"},
        {"00000001 67aa 00000001 68bb 00000001 0910", ""},
        {"", ""},
        {"aabbcc", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AnnexB::toLengthPrefixed(hex(c.annexB)), hex(c.lengthPrefixed)) << c.annexB;
}

TEST(AnnexB, FromLengthPrefixed) {
    // Length fields of 1 to 4 bytes are read, but the start codes written are 4 bytes long in each
    // case.
    EXPECT_EQ(AnnexB::fromLengthPrefixed(hex("00000002 6588"), 4), hex("00000001 6588"));
    EXPECT_EQ(AnnexB::fromLengthPrefixed(hex("0002 6588 0001 41"), 2), hex("00000001 6588 00000001 41"));
    EXPECT_EQ(AnnexB::fromLengthPrefixed(hex("02 6588"), 1), hex("00000001 6588"));
    EXPECT_EQ(AnnexB::fromLengthPrefixed(hex("000002 6588"), 3), hex("00000001 6588"));
    EXPECT_EQ(AnnexB::fromLengthPrefixed({}, 4), Bytes{});

    struct Refused {
        const char* buffer;
        int lengthSize;
    };
    const Refused refused[] = {
        {"00000000", 4},           // a zero length
        {"00000003 6588", 4},      // a length running past the end
        {"00000002 6588 0000", 4}, // a cut-off length field
        {"02 6588", 0},
        {"02 6588", 5},
        {"02 6588", -1},
    };
    for (const Refused& r : refused)
        EXPECT_EQ(AnnexB::fromLengthPrefixed(hex(r.buffer), r.lengthSize), std::nullopt) << r.buffer;
}

TEST(AnnexB, LengthPrefixedRoundTrip) {
    // The round trip is exact because this input has 4-byte start codes and no units of types 7 to
    // 9; a 3-byte code would come back as four bytes.
    Bytes annexB = hex("00000001 6588aa 00000001 41bbccdd 00000001 01");
    Bytes prefixed = AnnexB::toLengthPrefixed(annexB);
    EXPECT_EQ(AnnexB::fromLengthPrefixed(prefixed, 4), annexB);
}

} // namespace
} // namespace tavlo
