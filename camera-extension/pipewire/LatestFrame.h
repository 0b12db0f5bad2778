#pragma once

#include "camera-extension/StreamOutput.h"

#include <functional>
#include <mutex>
#include <optional>

namespace tavlo {

// The newest frame of the source stream for a consumer on another thread: a frame replaces the one
// still waiting, and each arrival rings `wake` (which must not block), so the camera's queue never
// waits for the consumer.
class LatestFrame : public StreamOutput {
public:
    struct Item {
        SampleBuffer sample;
        uint64_t hostTimeNs;
    };

    explicit LatestFrame(std::function<void()> wake) : wake_(std::move(wake)) {}

    void deliver(uint32_t stream, const SampleBuffer& sample, bool discontinuity,
                 uint64_t hostTimeNs) override;

    // The waiting frame, if any; it is no longer waiting afterwards.
    std::optional<Item> take();
    void clear();
    // Frames that were replaced before anyone took them.
    uint64_t replaced();

private:
    const std::function<void()> wake_;
    std::mutex lock_;
    std::optional<Item> item_; // guarded by lock_
    uint64_t replaced_ = 0;    // guarded by lock_
};

} // namespace tavlo
