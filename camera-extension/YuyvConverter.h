#pragma once

#include <cstdint>

struct SwsContext;

namespace tavlo {

// Converts BGRA pictures to packed YUYV 4:2:2 of the same size (BT.601, limited range), the format
// every Linux video application reads from a webcam. One pass over the pixels: the only copy a frame
// makes on its way to the loopback device. Used by one thread at a time.
class YuyvConverter {
public:
    // Throws std::system_error when libswscale cannot convert this size.
    YuyvConverter(int width, int height);
    ~YuyvConverter();
    YuyvConverter(const YuyvConverter&) = delete;
    YuyvConverter& operator=(const YuyvConverter&) = delete;

    void convert(const uint8_t* bgra, int bgraStride, uint8_t* yuyv, int yuyvStride);

    int width() const { return width_; }
    int height() const { return height_; }

private:
    int width_, height_;
    SwsContext* context_ = nullptr;
};

} // namespace tavlo
