#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tavlo {

class PixelBuffer;

// A picture in shared memory as the camera service holds it: the service's own pool buffers for idle
// frames, or a client's memfd for frames from the sink. Always planar 4:2:0 (pixelFormatI420) in the
// layout of PixelBuffer: the luma plane, then Cb, then Cr, placed by the width, height and luma stride. Its
// descriptor goes to viewers beside the frame's message, so the pixels are never copied between processes.
// Whatever keeps the memory mapped lives as long as the surface.
class Surface {
public:
    Surface(std::shared_ptr<const void> keeper, int fd, const uint8_t* data, int width, int height,
            int stride, uint32_t pixelFormat);

    // A surface over a pool buffer of this process; the buffer returns to its pool when the last holder
    // of the surface lets go.
    static std::shared_ptr<const Surface> of(std::shared_ptr<PixelBuffer> buffer);

    int fd() const { return fd_; }
    const uint8_t* data() const { return data_; }
    int width() const { return width_; }
    int height() const { return height_; }
    int stride() const { return stride_; } // of the luma plane; chroma rows are half as long
    // Plane 0 is luma (width × height samples), 1 Cb and 2 Cr (half the width and height, rounded up).
    const uint8_t* plane(int plane) const;
    int planeStride(int plane) const;
    int planeWidth(int plane) const;
    int planeHeight(int plane) const;
    // Bytes of the whole picture.
    size_t size() const;
    uint32_t pixelFormat() const { return pixelFormat_; }

private:
    std::shared_ptr<const void> keeper_;
    int fd_;
    const uint8_t* data_;
    int width_, height_, stride_;
    uint32_t pixelFormat_;
};

} // namespace tavlo
