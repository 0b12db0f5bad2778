/*
 * Describes a planar picture in memory that something else owns, and finds its planes through
 * PixelBuffer's layout rules. The keeper holds that memory; the descriptor and data pointer are
 * only borrowed, and nothing here closes or frees them.
 */
#include "camera-extension/Surface.h"

#include "TavloCore/video/PixelBuffer.h"
#include "camera-extension/interface/ObjectSelector.h"

namespace tavlo {

Surface::Surface(std::shared_ptr<const void> keeper, int fd, const uint8_t* data, int width, int height,
                 int stride, uint32_t pixelFormat)
    : keeper_(std::move(keeper)), fd_(fd), data_(data), width_(width), height_(height), stride_(stride),
      pixelFormat_(pixelFormat) {}

std::shared_ptr<const Surface> Surface::of(std::shared_ptr<PixelBuffer> buffer) {
    // These are read before the buffer pointer is moved into the surface as its keeper, after
    // which it is null. The caller must pass a buffer.
    int fd = buffer->fd();
    const uint8_t* data = buffer->data();
    int width = buffer->width(), height = buffer->height(), stride = buffer->stride();
    return std::make_shared<const Surface>(std::move(buffer), fd, data, width, height, stride,
                                           pixelFormatI420);
}

const uint8_t* Surface::plane(int plane) const {
    // The offset follows from stride and height, not width, so both must match how the memory was
    // laid out.
    return data_ + PixelBuffer::Layout::planeOffset(plane, stride_, height_);
}

int Surface::planeStride(int plane) const {
    return PixelBuffer::Layout::planeStride(plane, stride_);
}

int Surface::planeWidth(int plane) const {
    return PixelBuffer::Layout::planeWidth(plane, width_);
}

int Surface::planeHeight(int plane) const {
    return PixelBuffer::Layout::planeHeight(plane, height_);
}

size_t Surface::size() const {
    return PixelBuffer::Layout::size(stride_, height_);
}

} // namespace tavlo
