#pragma once

#include <cstdint>

namespace tavlo {

// Clockwise quarter turns of one 8-bit plane of a planar picture, done by us because the scaler only
// scales: the picture is scaled first, at its final size, and each of its planes turned last.
namespace QuarterTurn {

// Writes `source` (width × height samples, rows `sourceStride` bytes apart) turned clockwise by `turns`
// quarter turns (taken modulo 4) into `destination`, rows `destinationStride` bytes apart. The result
// is height × width for odd turns, else width × height. The two must not overlap.
void turn(const uint8_t* source, int sourceStride, int width, int height, int turns, uint8_t* destination,
          int destinationStride);

} // namespace QuarterTurn

} // namespace tavlo
