#pragma once

#include "camera-extension/StreamOutput.h"

#include <mutex>
#include <optional>

namespace tavlo {

// The newest frame of the source stream for a consumer on another thread: a frame replaces the one
// still waiting, and each arrival makes readyFd() readable (an eventfd), so the consumer's poll loop
// wakes while the camera's queue never waits. A frame may still arrive after the stream dropped this
// output; the eventfd lives as long as the object, so that late ring lands nowhere harmful.
class LatestFrame : public StreamOutput {
public:
    struct Item {
        SampleBuffer sample;
        uint64_t hostTimeNs;
    };

    // Throws Error<ServiceError> outOfResources when no eventfd can be made.
    LatestFrame();
    ~LatestFrame() override;
    LatestFrame(const LatestFrame&) = delete;
    LatestFrame& operator=(const LatestFrame&) = delete;

    void deliver(uint32_t stream, const SampleBuffer& sample, bool discontinuity,
                 uint64_t hostTimeNs) override;

    int readyFd() const { return ready_; }
    // Quiets readyFd() until the next frame comes.
    void acknowledge();
    // The waiting frame, if any; it is no longer waiting afterwards.
    std::optional<Item> take();
    void clear();

private:
    const int ready_;
    std::mutex lock_;
    std::optional<Item> item_; // guarded by lock_
};

} // namespace tavlo
