/*
 * Shrinks a plane row by row, each output row drawing on two source rows. With SSE2, blocks of
 * sixteen outputs go through the vector path and a scalar loop finishes the row; without it, the
 * scalar loop does everything. Both use the same rounding, so the results match.
 */
#include "TavloCore/video/Halving.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstddef>

namespace tavlo::Halving {

namespace {

#if defined(__SSE2__)
// Eight outputs from 16 samples of each of two rows, in 16-bit lanes: (a + b + c + d + 2) >> 2.
inline __m128i eight(const uint8_t* top, const uint8_t* bottom) {
    const __m128i low = _mm_set1_epi16(0x00FF);
    __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom));
    // Masking keeps the even bytes and shifting the odd ones, so each lane adds a horizontal pair;
    // the largest total, 4 × 255 + 2, fits in 16 bits.
    __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_and_si128(t, low), _mm_srli_epi16(t, 8)),
                                _mm_add_epi16(_mm_and_si128(b, low), _mm_srli_epi16(b, 8)));
    return _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(2)), 2);
}
#endif

} // namespace

void halve(const uint8_t* source, int sourceStride, int width, int height, uint8_t* destination,
           int destinationStride) {
    for (int y = 0; y < height; ++y) {
        const uint8_t* top = source + ptrdiff_t(2 * y) * sourceStride;
        const uint8_t* bottom = top + sourceStride;
        uint8_t* out = destination + ptrdiff_t(y) * destinationStride;
        int x = 0;
#if defined(__SSE2__)
        for (; x + 16 <= width; x += 16) {
            __m128i first = eight(top + 2 * x, bottom + 2 * x);
            __m128i second = eight(top + 2 * x + 16, bottom + 2 * x + 16);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(first, second));
        }
#endif
        // Samples 10, 11, 12 and 14 give (47 + 2) >> 2 = 12.
        for (; x < width; ++x)
            out[x] = uint8_t((top[2 * x] + top[2 * x + 1] + bottom[2 * x] + bottom[2 * x + 1] + 2) >> 2);
    }
}

} // namespace tavlo::Halving
