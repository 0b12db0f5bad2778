#pragma once

#include <cstdint>

namespace tavlo {

// Halving an 8-bit plane in both directions, each output sample the rounded mean of its 2 × 2 source
// samples. A 4K picture shown in the 1080p frame is exactly twice the size it is drawn at; this box
// filter, sixteen samples at a time, does that reduction for a fraction of what the general scaler
// costs.
namespace Halving {

// Writes `width` × `height` samples to `destination` from the 2·width × 2·height samples of `source`.
void halve(const uint8_t* source, int sourceStride, int width, int height, uint8_t* destination,
           int destinationStride);

} // namespace Halving

} // namespace tavlo
