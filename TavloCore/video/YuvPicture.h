#pragma once

#include <cstdint>
#include <memory>

namespace tavlo {

// A planar 4:2:0 picture (I420: a full-size luma plane, then Cb and Cr planes of half the width and half
// the height, rounded up), video range with BT.709 colours: the encoder's input. Rows are padded to 64
// bytes so that the codec's vector code may read whole vectors at the end of a row.
class YuvPicture {
public:
    static constexpr int planeCount = 3;

    // Throws Error<PictureError>: sizeOutOfRange for a size below 1 × 1 or above 16384 × 16384,
    // memoryUnavailable when the memory cannot be had.
    YuvPicture(int width, int height);
    YuvPicture(YuvPicture&&) noexcept = default;
    YuvPicture& operator=(YuvPicture&&) noexcept = default;

    int width() const { return width_; }
    int height() const { return height_; }
    // Plane 0 is luma, 1 Cb, 2 Cr.
    int planeWidth(int plane) const { return plane == 0 ? width_ : (width_ + 1) / 2; }
    int planeHeight(int plane) const { return plane == 0 ? height_ : (height_ + 1) / 2; }
    int stride(int plane) const { return strides_[plane]; } // bytes per row
    uint8_t* plane(int plane) { return planes_[plane]; }
    const uint8_t* plane(int plane) const { return planes_[plane]; }

    // The memory behind all three planes, for a consumer that must keep it alive past a call (the codec
    // holds a reference instead of copying the picture).
    const std::shared_ptr<uint8_t>& memory() const { return memory_; }
    size_t memorySize() const { return size_; }

private:
    int width_, height_;
    int strides_[planeCount];
    uint8_t* planes_[planeCount];
    size_t size_;
    std::shared_ptr<uint8_t> memory_;
};

} // namespace tavlo
