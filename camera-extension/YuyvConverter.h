#pragma once

#include <cstdint>

struct SwsContext;

namespace tavlo {

// Repacks planar 4:2:0 pictures into packed YUYV 4:2:2 of the same size, the format every Linux video
// application reads from a webcam: luma samples are interleaved with the chroma of their row pair, no
// colour is converted (the colours stay BT.709, video range). One pass over the pixels: the only copy a
// frame makes on its way to the loopback device. Used by one thread at a time.
class YuyvConverter {
public:
    // Throws Error<ServiceError> cannotConvert when libswscale cannot convert this size.
    YuyvConverter(int width, int height);
    ~YuyvConverter();
    YuyvConverter(const YuyvConverter&) = delete;
    YuyvConverter& operator=(const YuyvConverter&) = delete;

    // `planes` and `strides`: luma, Cb, Cr.
    void convert(const uint8_t* const planes[3], const int strides[3], uint8_t* yuyv, int yuyvStride);

    int width() const { return width_; }
    int height() const { return height_; }

private:
    int width_, height_;
    SwsContext* context_ = nullptr;
};

} // namespace tavlo
