#pragma once

#include <cstddef>
#include <cstdint>

namespace tavlo {

// A BGRA picture (4 bytes per pixel, B G R A in memory) in its own shared-memory file (memfd), so that
// another process can map the same pages: handing a picture to the camera service copies nothing.
class PixelBuffer {
public:
    static constexpr int bytesPerPixel = 4;
    static constexpr int maxSide = 16384;

    // Throws std::invalid_argument for a side below 1 or above maxSide, std::system_error when the
    // memory cannot be made or mapped.
    PixelBuffer(int width, int height);
    ~PixelBuffer();
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    int stride() const { return stride_; } // bytes per row
    size_t size() const { return size_t(stride_) * size_t(height_); }
    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    uint8_t* row(int y) { return data_ + size_t(y) * size_t(stride_); }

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
