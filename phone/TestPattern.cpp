/*
 * Draws each picture from its index and capture time alone, so the same arguments give the same
 * picture and draw() changes no state. The constructor computes the diagonal background once;
 * draw() then copies it into each luma row, lays corners or bar over it, adds the noise if wanted,
 * does the same for chroma at half size, and finishes with the time strip.
 */
#include "phone/TestPattern.h"

#include "TavloCore/video/TimeStrip.h"

#include <cstring>

namespace tavlo {

namespace {
struct Yuv {
    uint8_t y, u, v;
};
// BT.709 video-range values of the corner colours, as the encoder's input is tagged.
constexpr Yuv red{63, 102, 240}, green{173, 42, 26}, blue{32, 240, 118}, yellow{219, 16, 138};
constexpr uint8_t white = 235, neutral = 128;
} // namespace

namespace {

// Flips the low bits of every byte of `row` with a fast pseudo-random stream seeded by `seed`: noise of
// up to `mask` levels that changes with every picture.
void addNoise(uint8_t* row, int width, uint64_t seed, uint8_t mask) {
    // The 1 keeps seed 0 from giving state 0, which the xorshift steps below would never leave.
    uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    // Repeats the mask in all eight bytes: 0x1F becomes 0x1F1F1F1F1F1F1F1F, so one XOR treats
    // eight pixels and leaves their upper three bits alone.
    const uint64_t spread = 0x0101010101010101ull * mask;
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        uint64_t bytes;
        std::memcpy(&bytes, row + x, 8);
        bytes ^= state & spread;
        std::memcpy(row + x, &bytes, 8);
    }
    // The last one to seven bytes take theirs from the current state, one byte of it per pixel.
    for (; x < width; ++x)
        row[x] ^= uint8_t(state >> (x % 8 * 8)) & mask;
}

} // namespace

TestPattern::TestPattern(int width, int height, bool moving)
    : width_(width), height_(height), moving_(moving), gradient_(size_t(width + height)) {
    // Runs from 60 up to 159. At 1920x1080, k = 1500 gives 60 + 150000 / 3000 = 110.
    for (int k = 0; k < width + height; ++k)
        gradient_[size_t(k)] = uint8_t(60 + k * 100 / (width + height));
}

void TestPattern::draw(int64_t index, double captureTime, uint8_t* y, int yStride, uint8_t* u, int uStride,
                       uint8_t* v, int vStride) const {
    // Corner and strip sizes are even so that chroma rows line up with luma rows.
    const int strip = TimeStrip::blockSize(width_) & ~1;
    const int cornerW = (width_ / 4) & ~1, cornerH = (height_ / 4) & ~1;
    const int barW = (width_ / 16) & ~1;
    // The bar moves 8 pixels per picture and starts again before it would leave the row: at width
    // 1920 it is 120 wide, so it wraps at 1800, after 225 pictures.
    const int barX = int((index * 8) % (width_ - barW)) & ~1;
    const int bottomStart = height_ - cornerH;

    for (int py = 0; py < height_; ++py) {
        uint8_t* row = y + size_t(py) * size_t(yStride);
        // Starting one entry later on each row makes the gradient diagonal. The last row reads up
        // to entry width + height - 2, still inside the table.
        std::memcpy(row, gradient_.data() + py, size_t(width_));
        if (py < strip)
            continue; // TimeStrip::write fills it below
        bool top = py < strip + cornerH, bottom = py >= bottomStart;
        if (top || bottom) {
            std::memset(row, (top ? red : blue).y, size_t(cornerW));
            std::memset(row + width_ - cornerW, (top ? green : yellow).y, size_t(cornerW));
        } else {
            std::memset(row + barX, white, size_t(barW));
        }
        if (moving_)
            addNoise(row, width_, uint64_t(index) << 20 | uint64_t(py), 0x1F);
    }
    for (int cy = 0; cy < height_ / 2; ++cy) {
        uint8_t* uRow = u + size_t(cy) * size_t(uStride);
        uint8_t* vRow = v + size_t(cy) * size_t(vStride);
        std::memset(uRow, neutral, size_t(width_ / 2));
        std::memset(vRow, neutral, size_t(width_ / 2));
        int py = cy * 2;
        if (py < strip)
            continue;
        bool top = py < strip + cornerH, bottom = py >= bottomStart;
        if (top || bottom) {
            const Yuv& left = top ? red : blue;
            const Yuv& right = top ? green : yellow;
            std::memset(uRow, left.u, size_t(cornerW / 2));
            std::memset(vRow, left.v, size_t(cornerW / 2));
            std::memset(uRow + (width_ - cornerW) / 2, right.u, size_t(cornerW / 2));
            std::memset(vRow + (width_ - cornerW) / 2, right.v, size_t(cornerW / 2));
        }
        if (moving_) {
            // Bits 18 and 19 mark the U and V rows and the index starts at bit 20, so the rows of
            // the three planes get different seeds while row numbers stay below 2^18.
            addNoise(uRow, width_ / 2, uint64_t(index) << 20 | uint64_t(1 << 18 | cy), 0x07);
            addNoise(vRow, width_ / 2, uint64_t(index) << 20 | uint64_t(1 << 19 | cy), 0x07);
        }
    }
    // Has to follow the luma loop, which copies the gradient over the strip's rows too.
    TimeStrip::write(captureTime, y, yStride, width_);
}

void TestPattern::draw(int64_t index, double captureTime, YuvPicture& picture) const {
    draw(index, captureTime, picture.plane(0), picture.stride(0), picture.plane(1), picture.stride(1),
         picture.plane(2), picture.stride(2));
}

} // namespace tavlo
