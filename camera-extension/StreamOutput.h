#pragma once

#include "camera-extension/SampleBuffer.h"

#include <cstdint>

namespace tavlo {

// Where a source stream's frames go: each viewer of the object interface, the loopback device.
// Called on the camera's queue; an output must return at once (it may drop the frame, never wait).
class StreamOutput {
public:
    virtual ~StreamOutput() = default;
    virtual void deliver(uint32_t stream, const SampleBuffer& sample, bool discontinuity,
                         uint64_t hostTimeNs) = 0;
};

} // namespace tavlo
