#include "camera-extension/pipewire/LatestFrame.h"

#include "camera-extension/interface/ServiceError.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace tavlo {

namespace {

int makeEventFd() {
    int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0)
        fail(ServiceError::outOfResources);
    return fd;
}

} // namespace

LatestFrame::LatestFrame() : ready_(makeEventFd()) {}

LatestFrame::~LatestFrame() {
    close(ready_);
}

void LatestFrame::deliver(uint32_t, const SampleBuffer& sample, bool, uint64_t hostTimeNs) {
    std::optional<Item> old;
    {
        std::lock_guard guard(lock_);
        old.swap(item_);
        item_ = Item{sample, hostTimeNs};
    }
    // Non-blocking: a counter that is already up just goes higher.
    uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(ready_, &one, sizeof one);
    // `old` goes here, outside the lock: it may hold a client's picture.
}

void LatestFrame::acknowledge() {
    uint64_t count;
    [[maybe_unused]] ssize_t n = read(ready_, &count, sizeof count);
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

} // namespace tavlo
