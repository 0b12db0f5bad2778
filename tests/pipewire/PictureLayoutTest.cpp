// The PipeWire camera's layouts, byte for byte, from a small picture whose every sample says where it
// came from: luma 0x10 + index, Cb 0x80 + index, Cr 0xC0 + index, in padded planes.
#include "camera-extension/pipewire/PictureLayout.h"

#include "camera-extension/interface/ServiceError.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace tavlo {
namespace {

using Kind = PictureLayout::Kind;
using Bytes = std::vector<uint8_t>;

// Small enough that no sample value repeats: luma runs from 0x10 to 0x4F, Cb from 0x80 to 0x8F and
// Cr from 0xC0 to 0xCF. The padding 0xEE and the filler 0x55 lie outside all three, so a misplaced
// byte shows.
constexpr int width = 16, height = 4;

struct Source {
    // Rows longer than the picture, as a decoder's planes are.
    Bytes luma = Bytes(24 * height, 0xEE), cb = Bytes(12 * height / 2, 0xEE),
          cr = Bytes(12 * height / 2, 0xEE);
    Source() {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                luma[y * 24 + x] = uint8_t(0x10 + y * width + x);
        for (int y = 0; y < height / 2; ++y)
            for (int x = 0; x < width / 2; ++x) {
                cb[y * 12 + x] = uint8_t(0x80 + y * width / 2 + x);
                cr[y * 12 + x] = uint8_t(0xC0 + y * width / 2 + x);
            }
    }
    // The planes point into this object's vectors, so it must outlive them.
    I420Planes planes() const { return {width, height, {luma.data(), cb.data(), cr.data()}, {24, 12, 12}}; }
};

// The luma part that I420 and NV12 have in common, with the row padding gone.
Bytes lumaRows() {
    Bytes out;
    for (int i = 0; i < width * height; ++i)
        out.push_back(uint8_t(0x10 + i));
    return out;
}

TEST(PictureLayout, WritesEachLayoutPackedWithoutPadding) {
    Bytes i420 = lumaRows(), nv12 = lumaRows(), yuy2;
    const int chroma = width / 2 * height / 2;
    for (int i = 0; i < chroma; ++i)
        i420.push_back(uint8_t(0x80 + i));
    for (int i = 0; i < chroma; ++i)
        i420.push_back(uint8_t(0xC0 + i));
    for (int i = 0; i < chroma; ++i) {
        nv12.push_back(uint8_t(0x80 + i));
        nv12.push_back(uint8_t(0xC0 + i));
    }
    // YUY2: Y0 Cb Y1 Cr per pair of pixels; both rows of a pair share their chroma row.
    for (int y = 0; y < height; ++y)
        for (int pair = 0; pair < width / 2; ++pair) {
            // For row 3 and pair 2 this is 1 * 8 + 2 = 10, so the four bytes are 0x44, 0x8A, 0x45,
            // 0xCA.
            int chroma = (y / 2) * (width / 2) + pair;
            yuy2.insert(yuy2.end(), {uint8_t(0x10 + y * width + 2 * pair), uint8_t(0x80 + chroma),
                                     uint8_t(0x10 + y * width + 2 * pair + 1), uint8_t(0xC0 + chroma)});
        }
    struct Case {
        Kind kind;
        int stride;
        Bytes expected;
    } cases[] = {{Kind::i420, width, i420}, {Kind::nv12, width, nv12}, {Kind::yuy2, 2 * width, yuy2}};
    Source source;
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.kind));
        PictureLayout layout(c.kind, width, height);
        EXPECT_EQ(layout.stride(), c.stride);
        ASSERT_EQ(layout.size(), c.expected.size());
        // Four filler bytes follow the picture, and the last check finds them changed if a row
        // runs too far.
        Bytes target(layout.size() + 4, 0x55);
        ASSERT_TRUE(layout.write(source.planes(), target.data()));
        EXPECT_EQ(Bytes(target.begin(), target.begin() + long(layout.size())), c.expected);
        EXPECT_EQ(Bytes(target.end() - 4, target.end()), Bytes(4, 0x55)) << "wrote past the picture";
    }
}

TEST(PictureLayout, TakesOnlyWidthsItCanRepackWithinTheirRows) {
    // Neither 8 nor 24 is a multiple of 16, 3 rows cannot be paired for chroma, and 0 is no width;
    // 1920 is 120 * 16.
    for (auto [w, h] : {std::pair{8, 4}, {24, 4}, {16, 3}, {0, 4}})
        EXPECT_THROW(PictureLayout(Kind::yuy2, w, h), Error<ServiceError>) << w << "x" << h;
    EXPECT_NO_THROW(PictureLayout(Kind::yuy2, 1920, 1080));
}

TEST(PictureLayout, RefusesAPictureOfAnotherSize) {
    Source source;
    I420Planes other = source.planes();
    // Only the stated width changes, to 14; the pointers and strides remain valid. The refusal has
    // to come before the first byte is written, as the untouched target shows.
    other.width = width - 2;
    for (Kind kind : {Kind::i420, Kind::nv12, Kind::yuy2}) {
        PictureLayout layout(kind, width, height);
        Bytes target(layout.size(), 0x55);
        EXPECT_FALSE(layout.write(other, target.data()));
        EXPECT_EQ(target, Bytes(layout.size(), 0x55));
    }
}

} // namespace
} // namespace tavlo
