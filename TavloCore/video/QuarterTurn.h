#pragma once

#include <cstdint>

namespace tavlo {

// Clockwise quarter turns of 32-bit pixels (one BGRA pixel each), done by us because the scaler only
// scales: the picture is scaled first, at its final size, and turned last.
namespace QuarterTurn {

// Writes `source` (width × height pixels, rows `sourceStride` pixels apart) turned clockwise by `turns`
// quarter turns (taken modulo 4) into `destination`, rows `destinationStride` pixels apart. The result
// is height × width for odd turns, else width × height. The two must not overlap.
void turn(const uint32_t* source, int sourceStride, int width, int height, int turns, uint32_t* destination,
          int destinationStride);

} // namespace QuarterTurn

} // namespace tavlo
