/*
 * Lays out three planes back to back in one aligned block, checking the size before any arithmetic
 * on it.
 */
#include "TavloCore/video/YuvPicture.h"

#include "TavloCore/video/PictureError.h"

#include <cstdlib>

namespace tavlo {

namespace {
constexpr int rowAlignment = 64;
constexpr int largestSide = 16384;

int aligned(int bytes) {
    // Rounds up to a multiple of 64: 1 gives 64, 64 stays 64, 65 gives 128. Padded strides keep
    // each plane's start aligned and the total a multiple of 64, as aligned_alloc expects.
    return (bytes + rowAlignment - 1) / rowAlignment * rowAlignment;
}
} // namespace

YuvPicture::YuvPicture(int width, int height) : width_(width), height_(height) {
    if (width < 1 || height < 1 || width > largestSide || height > largestSide)
        fail(PictureError::sizeOutOfRange);
    size_t offsets[planeCount];
    size_t total = 0;
    for (int i = 0; i < planeCount; ++i) {
        strides_[i] = aligned(planeWidth(i));
        offsets[i] = total;
        total += size_t(strides_[i]) * size_t(planeHeight(i));
    }
    size_ = total;
    // One spare row's worth past the end: vector loads of the last row may overrun its width.
    void* block = std::aligned_alloc(rowAlignment, total + size_t(aligned(width)));
    if (!block)
        fail(PictureError::memoryUnavailable);
    // Memory from aligned_alloc must go back through free, not delete.
    memory_ = std::shared_ptr<uint8_t>(static_cast<uint8_t*>(block), [](uint8_t* p) { std::free(p); });
    for (int i = 0; i < planeCount; ++i)
        planes_[i] = memory_.get() + offsets[i];
}

} // namespace tavlo
