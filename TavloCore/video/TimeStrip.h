#pragma once

#include <cstdint>
#include <optional>

namespace tavlo {

// A row of black and white blocks across the top of a picture that carries the moment the picture was
// captured, so that whoever receives the picture can measure the delay from the pixels alone. The blocks
// are a fortieth of the width square, big enough to survive H.264 at any bitrate we use and scaling to
// another size. The value is the wall-clock time in units of 100 µs modulo 2^40 (about 3.5 years), most
// significant bit first; white is 1.
namespace TimeStrip {

inline constexpr int bits = 40;

// Block edge in pixels for a picture `width` wide.
inline int blockSize(int width) {
    return width / bits;
}

// Writes the strip for `captureTime` (wall-clock seconds) into the luma plane of a YUV picture; the
// chroma under the strip must be neutral (128), which the caller's pattern leaves it.
void write(double captureTime, uint8_t* luma, int stride, int width);

// The capture time read from a BGRA picture whose content rectangle starts at (x, y) and is `width`
// pixels wide, or nothing when the blocks there are not clearly black and white. `near` (wall-clock
// seconds) resolves the modulo: the result is the time closest to it.
std::optional<double> read(const uint8_t* bgra, int stride, int x, int y, int width, double near);
// The same, read from the luma plane of a planar YUV picture (video range), as the camera carries it.
std::optional<double> readLuma(const uint8_t* luma, int stride, int x, int y, int width, double near);

} // namespace TimeStrip

} // namespace tavlo
