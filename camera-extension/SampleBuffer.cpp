/*
 * Builds a sample only after its picture's pixel format, width and height are found to match the
 * given format.
 */
#include "camera-extension/SampleBuffer.h"

namespace tavlo {

std::optional<SampleBuffer> SampleBuffer::forImage(std::shared_ptr<const Surface> image,
                                                   const VideoFormat& format, MediaTime duration,
                                                   int64_t presentationNs) {
    // The null test must come first, since the second test reads the image.
    if (!image || !format.describes(image->pixelFormat(), image->width(), image->height()))
        return std::nullopt;
    return SampleBuffer{std::move(image), format, duration, presentationNs};
}

} // namespace tavlo
