#pragma once

#include "camera-extension/interface/SharedMapping.h"
#include "camera-extension/interface/UniqueFd.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tavlo {

// The phone's sound on its way into the camera service's microphone node: a ring of 48 kHz mono float
// samples in a shared-memory file that the service makes and hands to the client feeding it. The client
// writes samples and counts them in `writeCount`; the service takes what is new since its own count.
//
// The service trusts nothing the client wrote: a count that went back (a new client) or ran more than
// the ring ahead is taken as a fresh start, and every sample is clamped to [-1, 1], NaN made silence.
class SoundRing {
public:
    static constexpr uint32_t defaultCapacity = 48'000; // a second
    static constexpr uint32_t maxCapacity = 480'000;

    // A new ring in a new sealed memfd (the service's side). Throws Error<ServiceError>: unsupportedSize
    // for a capacity of 0 or above maxCapacity, outOfResources when the memory cannot be made.
    static std::unique_ptr<SoundRing> create(uint32_t capacity = defaultCapacity);
    // The ring in a descriptor received from the service. Throws Error<ObjectError> malformed.
    static std::unique_ptr<SoundRing> attach(UniqueFd file);

    uint32_t capacity() const { return capacity_; }
    int fd() const { return mapping_->fd(); }

    // The client's side: appends samples (only the newest capacity() of a longer run are kept).
    void write(std::span<const float> samples);

    // The service's side: every sample written since the last take, oldest first, at most capacity().
    std::vector<float> take();

private:
    SoundRing(std::shared_ptr<SharedMapping> mapping, uint32_t capacity);

    std::shared_ptr<SharedMapping> mapping_;
    uint32_t capacity_;
    uint64_t taken_ = 0; // the service's own count
};

} // namespace tavlo
