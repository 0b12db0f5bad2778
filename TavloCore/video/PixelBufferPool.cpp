/*
 * Lends out buffers whose deleter brings them back to a shared shelf, so take() makes a new one
 * just when the shelf is empty.
 */
#include "TavloCore/video/PixelBufferPool.h"

namespace tavlo {

PixelBufferPool::PixelBufferPool(int width, int height)
    : width_(width), height_(height), shelf_(std::make_shared<Shelf>()) {}

std::shared_ptr<PixelBuffer> PixelBufferPool::take() {
    std::unique_ptr<PixelBuffer> buffer;
    {
        std::lock_guard guard(shelf_->lock);
        if (!shelf_->free.empty()) {
            buffer = std::move(shelf_->free.back());
            shelf_->free.pop_back();
        }
    }
    if (!buffer)
        buffer = std::make_unique<PixelBuffer>(width_, height_);
    // Held weakly, so a lent buffer doesn't keep the shelf alive; once the pool is gone, lock()
    // fails and `owned` frees the buffer.
    std::weak_ptr<Shelf> home = shelf_;
    return std::shared_ptr<PixelBuffer>(buffer.release(), [home](PixelBuffer* returned) {
        std::unique_ptr<PixelBuffer> owned(returned);
        if (auto shelf = home.lock()) {
            std::lock_guard guard(shelf->lock);
            shelf->free.push_back(std::move(owned));
        }
    });
}

} // namespace tavlo
