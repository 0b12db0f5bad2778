/*
 * Holds a single frame: deliver swaps the newest one in under the lock and wakes the consumer, and
 * take empties the slot. Once close has set its flag, which nothing here resets, deliveries are
 * ignored, take gives nothing and sleep returns true at once.
 */
#include "camera-extension/FrameMailbox.h"

#include <chrono>

namespace tavlo {

void FrameMailbox::deliver(uint32_t, const SampleBuffer& sample, bool, uint64_t hostTimeNs) {
    std::optional<Item> replaced;
    {
        std::lock_guard guard(lock_);
        if (closed_)
            return;
        replaced.swap(item_);
        item_ = Item{sample, hostTimeNs};
    }
    changed_.notify_all();
    // `replaced` goes here, outside the lock: it may hold a client's picture.
}

std::optional<FrameMailbox::Item> FrameMailbox::take(double seconds) {
    std::unique_lock guard(lock_);
    changed_.wait_for(guard, std::chrono::duration<double>(seconds), [&] { return closed_ || item_; });
    std::optional<Item> item;
    if (!closed_)
        item.swap(item_);
    return item;
}

bool FrameMailbox::sleep(double seconds) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::duration<double>(seconds), [&] { return closed_; });
}

void FrameMailbox::clear() {
    // Declared before the guard, so it is destroyed after the lock is released.
    std::optional<Item> dropped;
    std::lock_guard guard(lock_);
    dropped.swap(item_);
}

void FrameMailbox::close() {
    std::optional<Item> dropped;
    {
        std::lock_guard guard(lock_);
        closed_ = true;
        dropped.swap(item_);
    }
    changed_.notify_all();
}

} // namespace tavlo
