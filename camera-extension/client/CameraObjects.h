#pragma once

#include "TavloCore/Bytes.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace tavlo {

class SinkQueue;
class SoundRing;

// The camera's object interface as the bridge uses it: read a property of an object, copy a sink
// stream's buffer queue, start and stop a stream, get the microphone's sound ring. Every failure is a plain
// "no" (none, nullptr, false).
class CameraObjects {
public:
    virtual ~CameraObjects() = default;
    virtual std::optional<Bytes> propertyData(uint32_t object, uint32_t selector) = 0;
    virtual std::shared_ptr<SinkQueue> copyBufferQueue(uint32_t stream) = 0;
    virtual bool startStream(uint32_t device, uint32_t stream) = 0;
    virtual bool stopStream(uint32_t device, uint32_t stream) = 0;
    // None when the service has no microphone node (or predates it).
    virtual std::shared_ptr<SoundRing> soundRing() { return nullptr; }
};

} // namespace tavlo
