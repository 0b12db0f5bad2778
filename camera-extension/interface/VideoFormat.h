#pragma once

#include <cstdint>
#include <optional>

namespace tavlo {

// A video format description: what every picture of a stream or sample queue is like.
struct VideoFormat {
    uint32_t pixelFormat = 0; // a four-character code
    int width = 0;
    int height = 0;

    // The description of a picture of this size and pixel format; none for an empty picture.
    static std::optional<VideoFormat> forImage(uint32_t pixelFormat, int width, int height);

    bool describes(uint32_t pixelFormat, int width, int height) const;
    bool operator==(const VideoFormat&) const = default;
};

} // namespace tavlo
