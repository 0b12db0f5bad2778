/*
 * Makes a picture description only from a nonzero pixel format and positive sizes, and compares
 * one with loose values, where all three fields must match.
 */
#include "camera-extension/interface/VideoFormat.h"

namespace tavlo {

std::optional<VideoFormat> VideoFormat::forImage(uint32_t pixelFormat, int width, int height) {
    if (pixelFormat == 0 || width <= 0 || height <= 0)
        return std::nullopt;
    return VideoFormat{pixelFormat, width, height};
}

bool VideoFormat::describes(uint32_t otherFormat, int otherWidth, int otherHeight) const {
    return pixelFormat == otherFormat && width == otherWidth && height == otherHeight;
}

} // namespace tavlo
