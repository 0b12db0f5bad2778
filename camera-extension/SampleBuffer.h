#pragma once

#include "camera-extension/MediaTime.h"
#include "camera-extension/Surface.h"
#include "camera-extension/interface/VideoFormat.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace tavlo {

// One picture with its format and timing, as streams send and consume them. A sample consumed from a
// client may lack a usable image (the client's entry did not describe one); it is then only
// acknowledged, never republished.
struct SampleBuffer {
    std::shared_ptr<const Surface> image;
    std::optional<VideoFormat> format;
    MediaTime duration;
    int64_t presentationNs = 0; // on the host time clock for samples the service makes

    // A sample for `image` in `format`; none when there is no image or the format does not describe it.
    static std::optional<SampleBuffer> forImage(std::shared_ptr<const Surface> image,
                                                const VideoFormat& format, MediaTime duration,
                                                int64_t presentationNs);
};

} // namespace tavlo
