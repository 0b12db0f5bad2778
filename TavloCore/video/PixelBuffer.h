#pragma once

#include <cstddef>
#include <cstdint>

namespace tavlo {

// A planar 4:2:0 picture (I420: the luma plane, then Cb, then Cr, each chroma plane half the width and
// half the height, rounded up), video range with BT.709 colours, in one shared-memory file (memfd) so
// that another process can map the same pages: handing a picture to the camera service copies nothing.
// It is the decoder's own layout, so an upright stream of the output's size is copied plane by plane.
//
// The planes lie at fixed places given by the luma stride alone (see Layout), so a peer that knows the
// width, the height and that one stride finds every sample.
class PixelBuffer {
public:
    static constexpr int planeCount = 3;
    static constexpr int maxSide = 16384;
    // Luma rows are padded to this many bytes, so vector code may read and write whole rows.
    static constexpr int rowAlignment = 64;

    // Where the planes of a picture lie in its block of memory. Plane 0 is luma, 1 Cb, 2 Cr.
    struct Layout {
        static int planeWidth(int plane, int width) { return plane == 0 ? width : (width + 1) / 2; }
        static int planeHeight(int plane, int height) { return plane == 0 ? height : (height + 1) / 2; }
        static int planeStride(int plane, int stride) { return plane == 0 ? stride : stride / 2; }
        static size_t planeOffset(int plane, int stride, int height);
        // Bytes of the whole picture.
        static size_t size(int stride, int height) { return planeOffset(planeCount, stride, height); }
        // The stride this type uses for a picture `width` wide.
        static int strideFor(int width);
        // Whether a peer's description can be a picture in this layout: sizes in range, an even
        // stride that holds a luma row and, halved, a chroma row.
        static bool plausible(int width, int height, int stride);
    };

    // Throws Error<PictureError>: sizeOutOfRange for a side below 1 or above maxSide,
    // memoryUnavailable when the memory cannot be made or mapped.
    PixelBuffer(int width, int height);
    ~PixelBuffer();
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    int stride() const { return stride_; } // bytes per luma row; chroma rows are half as long
    size_t size() const { return Layout::size(stride_, height_); }
    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }

    int planeWidth(int plane) const { return Layout::planeWidth(plane, width_); }
    int planeHeight(int plane) const { return Layout::planeHeight(plane, height_); }
    int planeStride(int plane) const { return Layout::planeStride(plane, stride_); }
    uint8_t* plane(int plane) { return data_ + Layout::planeOffset(plane, stride_, height_); }
    const uint8_t* plane(int plane) const { return data_ + Layout::planeOffset(plane, stride_, height_); }

    // The memfd holding the pixels; it stays owned by the buffer.
    int fd() const { return fd_; }
    // Unique in this process for the buffer's lifetime, so a peer can cache its mapping of fd().
    uint64_t id() const { return id_; }

    // Presentation time in seconds; set by whoever fills the buffer (the decoder puts the frame's time
    // stamp here).
    double presentationTime = 0;

private:
    int width_, height_, stride_;
    int fd_ = -1;
    uint8_t* data_ = nullptr;
    uint64_t id_;
};

} // namespace tavlo
