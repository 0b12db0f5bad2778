#include "camera-extension/pipewire/LatestFrame.h"

namespace tavlo {

void LatestFrame::deliver(uint32_t, const SampleBuffer& sample, bool, uint64_t hostTimeNs) {
    std::optional<Item> old;
    {
        std::lock_guard guard(lock_);
        old.swap(item_);
        if (old)
            ++replaced_;
        item_ = Item{sample, hostTimeNs};
    }
    wake_();
    // `old` goes here, outside the lock: it may hold a client's picture.
}

std::optional<LatestFrame::Item> LatestFrame::take() {
    std::optional<Item> item;
    std::lock_guard guard(lock_);
    item.swap(item_);
    return item;
}

void LatestFrame::clear() {
    take();
}

uint64_t LatestFrame::replaced() {
    std::lock_guard guard(lock_);
    return replaced_;
}

} // namespace tavlo
