#pragma once

#include "camera-extension/interface/VideoFormat.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace tavlo {

class PixelBuffer;

// One decoded picture ready for a sink queue: the picture, the format it is in and its presentation
// time. Its duration and decode time are not given.
struct SinkSample {
    std::shared_ptr<PixelBuffer> image;
    VideoFormat format;
    int64_t presentationNs = 0;

    // None when there is no picture or `format` does not describe it.
    static std::optional<SinkSample> make(std::shared_ptr<PixelBuffer> image, const VideoFormat& format,
                                          int64_t presentationNs);
};

} // namespace tavlo
