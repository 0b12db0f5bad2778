/*
 * Paces itself, notes the wall clock and fills the picture with one grey; the level follows the
 * count of pictures made, not the time passed.
 */
#include "phone/RampSource.h"

#include "TavloCore/Clock.h"

#include <cstring>

namespace tavlo {

RampSource::RampSource() : pacer_(fps) {}

std::optional<double> RampSource::capture(YuvPicture& picture) {
    pacer_.waitForNext();
    double captured = wallClockNow();
    const uint8_t values[YuvPicture::planeCount] = {uint8_t(level(pictures_++)), 128, 128};
    // Filled row by row, since a stride may be longer than the visible width.
    for (int plane = 0; plane < YuvPicture::planeCount; ++plane)
        for (int y = 0; y < picture.planeHeight(plane); ++y)
            std::memset(picture.plane(plane) + size_t(y) * size_t(picture.stride(plane)), values[plane],
                        size_t(picture.planeWidth(plane)));
    return captured;
}

std::string RampSource::describe() const {
    return "brightness ramp at " + std::to_string(fps) + " fps";
}

} // namespace tavlo
