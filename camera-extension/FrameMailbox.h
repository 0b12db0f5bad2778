#pragma once

#include "camera-extension/StreamOutput.h"

#include <condition_variable>
#include <mutex>
#include <optional>

namespace tavlo {

// A one-frame mailbox between the camera's queue and a slower consumer: a new frame replaces the one
// still waiting, so the consumer always gets the latest and never holds the camera up.
class FrameMailbox : public StreamOutput {
public:
    struct Item {
        SampleBuffer sample;
        uint64_t hostTimeNs;
    };

    void deliver(uint32_t stream, const SampleBuffer& sample, bool discontinuity,
                 uint64_t hostTimeNs) override;

    // The waiting frame, waiting up to `seconds` for one; none on time-out or once closed.
    std::optional<Item> take(double seconds);
    // Waits `seconds` unless closed first; true when closed.
    bool sleep(double seconds);
    void clear();
    void close();

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::optional<Item> item_; // guarded by lock_
    bool closed_ = false;      // guarded by lock_
};

} // namespace tavlo
