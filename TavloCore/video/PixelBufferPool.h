#pragma once

#include "TavloCore/video/PixelBuffer.h"

#include <memory>
#include <mutex>
#include <vector>

namespace tavlo {

// Recycles pictures of one size. Fresh shared memory costs page faults on first touch (several ms for a
// 1080p picture), so buffers are made once and reused: a buffer returns to the pool when its last
// holder lets go, even if that happens after the pool itself is gone.
class PixelBufferPool {
public:
    PixelBufferPool(int width, int height);

    // A free buffer, or a new one when all are in use. Throws Error<PictureError> when none can be made
    // (sizeOutOfRange for a pool of a size no buffer may have).
    std::shared_ptr<PixelBuffer> take();

    int width() const { return width_; }
    int height() const { return height_; }

private:
    struct Shelf {
        std::mutex lock;
        std::vector<std::unique_ptr<PixelBuffer>> free; // guarded by lock
    };

    int width_, height_;
    std::shared_ptr<Shelf> shelf_;
};

} // namespace tavlo
