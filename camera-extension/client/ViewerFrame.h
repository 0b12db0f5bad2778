#pragma once

#include "TavloCore/video/PixelBuffer.h"
#include "camera-extension/interface/ObjectMessage.h"
#include "camera-extension/interface/SharedMapping.h"

#include <cstdint>
#include <memory>

namespace tavlo {

class ObjectConnection;

// One frame of a source stream as a viewer receives it: the service's picture, mapped where it lies,
// not copied. The service sends a viewer only a couple of frames at a time until it releases them, so
// a frame should be let go (destroyed or released) as soon as it has been looked at.
class ViewerFrame {
public:
    ViewerFrame(std::weak_ptr<ObjectConnection> connection, const ObjectMessage& message,
                std::shared_ptr<SharedMapping> mapping);
    ~ViewerFrame();
    ViewerFrame(ViewerFrame&& other) noexcept;
    ViewerFrame& operator=(ViewerFrame&& other) noexcept;
    ViewerFrame(const ViewerFrame&) = delete;
    ViewerFrame& operator=(const ViewerFrame&) = delete;

    uint32_t stream() const { return stream_; }
    uint64_t hostTimeNs() const { return hostTimeNs_; }
    int width() const { return width_; }
    int height() const { return height_; }
    int stride() const { return stride_; }
    uint32_t pixelFormat() const { return pixelFormat_; }
    bool discontinuity() const { return discontinuity_; }
    const uint8_t* data() const { return mapping_ ? mapping_->data() : nullptr; }
    // The planes of the picture (planar 4:2:0, see PixelBuffer::Layout): 0 luma, 1 Cb, 2 Cr.
    const uint8_t* plane(int plane) const {
        return data() + PixelBuffer::Layout::planeOffset(plane, stride_, height_);
    }
    int planeStride(int plane) const { return PixelBuffer::Layout::planeStride(plane, stride_); }
    // The luma and chroma samples that cover pixel (x, y).
    struct Sample {
        uint8_t y, cb, cr;
    };
    Sample sample(int x, int y) const {
        return {plane(0)[size_t(y) * size_t(planeStride(0)) + size_t(x)],
                plane(1)[size_t(y / 2) * size_t(planeStride(1)) + size_t(x / 2)],
                plane(2)[size_t(y / 2) * size_t(planeStride(2)) + size_t(x / 2)]};
    }
    // The shared-memory file the pixels are in.
    SharedMapping::Identity identity() const { return mapping_->identity(); }

    // Tells the service the viewer is done with the frame; the pixels are unreadable afterwards.
    void release();

private:
    std::weak_ptr<ObjectConnection> connection_;
    uint64_t frame_ = 0;
    uint32_t stream_ = 0;
    uint64_t hostTimeNs_ = 0;
    int width_ = 0, height_ = 0, stride_ = 0;
    uint32_t pixelFormat_ = 0;
    bool discontinuity_ = false;
    std::shared_ptr<SharedMapping> mapping_;
};

} // namespace tavlo
