#include "TavloCore/video/Halving.h"

#include <cstddef>

namespace tavlo::Halving {

void halve(const uint8_t* source, int sourceStride, int width, int height, uint8_t* destination,
           int destinationStride) {
    for (int y = 0; y < height; ++y) {
        const uint8_t* top = source + ptrdiff_t(2 * y) * sourceStride;
        const uint8_t* bottom = top + sourceStride;
        uint8_t* out = destination + ptrdiff_t(y) * destinationStride;
        // A plain loop the compiler turns into vector code.
        for (int x = 0; x < width; ++x)
            out[x] = uint8_t((top[2 * x] + top[2 * x + 1] + bottom[2 * x] + bottom[2 * x + 1] + 2) >> 2);
    }
}

} // namespace tavlo::Halving
