/*
 * Pairs a picture with its format and time, after checking that they agree.
 */
#include "camera-extension/client/SinkSample.h"

#include "TavloCore/video/PixelBuffer.h"
#include "camera-extension/interface/ObjectSelector.h"

namespace tavlo {

std::optional<SinkSample> SinkSample::make(std::shared_ptr<PixelBuffer> image, const VideoFormat& format,
                                           int64_t presentationNs) {
    // The null test must come first, as the size is read through the pointer.
    if (!image || !format.describes(pixelFormatI420, image->width(), image->height()))
        return std::nullopt;
    return SinkSample{std::move(image), format, presentationNs};
}

} // namespace tavlo
