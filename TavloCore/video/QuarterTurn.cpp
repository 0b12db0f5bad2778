/*
 * Copies one plane into another at a multiple of 90 degrees. turn() reduces the count to 0..3 and
 * picks a row copy or one of three helpers, which compute where each source sample lands. The two
 * quarter turns walk the source tile by tile and exchange width and height; the half turn and the
 * plain copy go row by row.
 */
#include "TavloCore/video/QuarterTurn.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace tavlo::QuarterTurn {

namespace {

// Square tiles keep both the rows read and the rows written in the cache: a plain column walk over a
// 1080p plane misses on every write.
constexpr int tile = 64;

// destination(x', y') = source(y', height - 1 - x'): the top-left sample ends top-right.
void clockwise(const uint8_t* src, ptrdiff_t srcStride, int width, int height, uint8_t* dst,
               ptrdiff_t dstStride) {
    for (int y0 = 0; y0 < height; y0 += tile) {
        int y1 = std::min(y0 + tile, height);
        for (int x0 = 0; x0 < width; x0 += tile) {
            int x1 = std::min(x0 + tile, width);
            for (int x = x0; x < x1; ++x) {
                // Source column x becomes row x, filled from right to left as y grows. In a plane
                // 3 wide and 2 high, sample (0, 0) lands in row 0, column 1.
                uint8_t* out = dst + ptrdiff_t(x) * dstStride + (height - 1 - y0);
                const uint8_t* in = src + ptrdiff_t(y0) * srcStride + x;
                for (int y = y0; y < y1; ++y, in += srcStride)
                    *out-- = *in;
            }
        }
    }
}

// destination(x', y') = source(width - 1 - y', x'): the top-left sample ends bottom-left.
void counterClockwise(const uint8_t* src, ptrdiff_t srcStride, int width, int height, uint8_t* dst,
                      ptrdiff_t dstStride) {
    for (int y0 = 0; y0 < height; y0 += tile) {
        int y1 = std::min(y0 + tile, height);
        for (int x0 = 0; x0 < width; x0 += tile) {
            int x1 = std::min(x0 + tile, width);
            for (int x = x0; x < x1; ++x) {
                // Column x becomes row width - 1 - x, filled from left to right. With width 3,
                // sample (0, 0) lands in row 2, column 0.
                uint8_t* out = dst + ptrdiff_t(width - 1 - x) * dstStride + y0;
                const uint8_t* in = src + ptrdiff_t(y0) * srcStride + x;
                for (int y = y0; y < y1; ++y, in += srcStride)
                    *out++ = *in;
            }
        }
    }
}

void halfTurn(const uint8_t* src, ptrdiff_t srcStride, int width, int height, uint8_t* dst,
              ptrdiff_t dstStride) {
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = src + ptrdiff_t(y) * srcStride;
        uint8_t* out = dst + ptrdiff_t(height - 1 - y) * dstStride;
        // Rows swap top for bottom and each is mirrored, which together make 180 degrees.
        std::reverse_copy(in, in + width, out);
    }
}

} // namespace

void turn(const uint8_t* source, int sourceStride, int width, int height, int turns, uint8_t* destination,
          int destinationStride) {
    // The remainder of a negative number is negative in C++, hence the added 4: -1 gives -1, then
    // 3, one turn counterclockwise.
    switch (((turns % 4) + 4) % 4) {
    case 0:
        for (int y = 0; y < height; ++y)
            std::memcpy(destination + ptrdiff_t(y) * destinationStride, source + ptrdiff_t(y) * sourceStride,
                        size_t(width));
        break;
    case 1:
        clockwise(source, sourceStride, width, height, destination, destinationStride);
        break;
    case 2:
        halfTurn(source, sourceStride, width, height, destination, destinationStride);
        break;
    case 3:
        counterClockwise(source, sourceStride, width, height, destination, destinationStride);
        break;
    }
}

} // namespace tavlo::QuarterTurn
