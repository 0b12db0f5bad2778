#include "TavloCore/video/SequenceParameterSet.h"

#include <gtest/gtest.h>

#include <string>

using namespace tavlo;

namespace {

Bytes fromHex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Sets written by libx264; the expected fields and bit positions are those FFmpeg's own syntax reader
// (the trace_headers filter) prints for them (its positions count the header byte, ours do not).
struct Case {
    const char* name;
    const char* hex;
    int profile, orderType;
    bool restriction;
    int reorder, buffering;
    size_t flagBit;
    bool mayReorder;
    const char* strippedHex; // read back by FFmpeg's syntax reader: the flag 0, then the trailing bits
};
const Case cases[] = {
    // What our phone's encoder writes: High profile, zero latency, an emulation prevention byte.
    {"zero latency", "6764001eacb405017fcb80b501010140000003004000000f23c58ba8", 100, 2, true, 0, 1, 182,
     false, "6764001eacb405017fcb80b501010140000003004000000f21"},
    // Two B-frames with a pyramid: picture order type 0, reorder depth 2.
    {"two B-frames", "674d401eeca05017fcb80880000003008000001e078b16cb", 77, 0, true, 2, 4, 149, true,
     "674d401eeca05017fcb80880000003008000001e02"},
    // Three B-frames without a pyramid and the VUI's NAL HRD parameters before the restriction.
    {"HRD parameters", "6764001eacd30280bfe5c044000003000400000300f1818003d090007a129b0a01e2c5a7", 100, 0,
     true, 1, 2, 239, true, "6764001eacd30280bfe5c044000003000400000300f1818003d090007a129b0a0080"},
};

TEST(SequenceParameterSet, ReadsTheOrderFieldsOfEncodedSets) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes unit = fromHex(c.hex);
        auto sps = SequenceParameterSet::parse(unit);
        ASSERT_TRUE(sps);
        EXPECT_EQ(sps->profile, c.profile);
        EXPECT_EQ(sps->pictureOrderCountType, c.orderType);
        EXPECT_TRUE(sps->vuiPresent);
        EXPECT_EQ(sps->bitstreamRestriction, c.restriction);
        EXPECT_EQ(sps->maxNumReorderFrames, c.reorder);
        EXPECT_EQ(sps->maxDecFrameBuffering, c.buffering);
        EXPECT_EQ(sps->restrictionFlagBit, c.flagBit);
        EXPECT_EQ(sps->mayReorder(), c.mayReorder);
        // Every set cut short is refused, never read past its end (ASan watches the copies).
        for (size_t size = 0; size < unit.size(); ++size) {
            Bytes cut(unit.begin(), unit.begin() + ptrdiff_t(size));
            EXPECT_FALSE(SequenceParameterSet::parse(cut)) << size << " bytes";
        }
    }
}

TEST(SequenceParameterSet, RefusesUnitsThatAreNoValidSet) {
    Bytes good = fromHex(cases[0].hex);
    struct Bad {
        const char* name;
        Bytes unit;
    };
    Bytes pps = good;
    pps[0] = 0x68;
    Bytes forbidden = good;
    forbidden[0] |= 0x80;
    Bytes badId = good; // seq_parameter_set_id 32 and more: 11 leading zeros
    badId[4] = 0x00;
    badId[5] = 0x00;
    const Bad bad[] = {
        {"a picture parameter set", pps},
        {"the forbidden bit set", forbidden},
        {"a golomb code of 32 zeros", fromHex("6764001e0000000000000000")},
        {"a set id out of range", badId},
        {"a reorder depth beyond the buffer", fromHex("674d401eeca05017fcb80880000003008000001e078b16d4")},
    };
    for (const Bad& b : bad)
        EXPECT_FALSE(SequenceParameterSet::parse(b.unit)) << b.name;
}

TEST(SequenceParameterSet, WritesTheSetWithoutTheRestriction) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes unit = fromHex(c.hex);
        auto stripped = SequenceParameterSet::withoutBitstreamRestriction(unit);
        ASSERT_TRUE(stripped);
        EXPECT_EQ(*stripped, fromHex(c.strippedHex));
        auto sps = SequenceParameterSet::parse(*stripped);
        ASSERT_TRUE(sps);
        EXPECT_FALSE(sps->bitstreamRestriction);
        EXPECT_EQ(sps->restrictionFlagBit, c.flagBit);
        EXPECT_EQ(sps->profile, c.profile);
        EXPECT_EQ(sps->pictureOrderCountType, c.orderType);
        EXPECT_EQ(sps->mayReorder(), c.orderType != 2);
        // Everything before the flag is kept bit for bit; the flag and the trailing bits follow.
        Bytes before = SequenceParameterSet::unescape(ByteView(unit).subspan(1));
        Bytes after = SequenceParameterSet::unescape(ByteView(*stripped).subspan(1));
        ASSERT_EQ(after.size(), (c.flagBit + 2 + 7) / 8);
        for (size_t bit = 0; bit < c.flagBit + 2; ++bit) {
            int was = before[bit / 8] >> (7 - bit % 8) & 1, now = after[bit / 8] >> (7 - bit % 8) & 1;
            int expected = bit < c.flagBit ? was : bit == c.flagBit ? 0 : 1;
            ASSERT_EQ(now, expected) << "bit " << bit;
        }
        EXPECT_EQ(after.back() & ((1 << (7 - (c.flagBit + 1) % 8)) - 1), 0) << "zero alignment bits";
    }
}

TEST(SequenceParameterSet, EscapesAndUnescapesEmulationPrevention) {
    struct Pair {
        Bytes rbsp, payload;
    };
    const Pair pairs[] = {
        {{0, 0, 0}, {0, 0, 3, 0}},
        {{0, 0, 1}, {0, 0, 3, 1}},
        {{0, 0, 2}, {0, 0, 3, 2}},
        {{0, 0, 3}, {0, 0, 3, 3}},
        {{0, 0, 4}, {0, 0, 4}},
        {{0, 0, 0, 0, 0}, {0, 0, 3, 0, 0, 3, 0}},
        {{1, 0, 0, 3, 0, 0, 1}, {1, 0, 0, 3, 3, 0, 0, 3, 1}},
        {{0, 1, 0, 2}, {0, 1, 0, 2}},
    };
    for (const Pair& p : pairs) {
        EXPECT_EQ(SequenceParameterSet::escape(p.rbsp), p.payload);
        EXPECT_EQ(SequenceParameterSet::unescape(p.payload), p.rbsp);
    }
}

} // namespace
