#pragma once

#include "camera-extension/interface/SinkRing.h"

#include <cstdint>
#include <memory>

namespace tavlo {

class ObjectConnection;
struct SinkSample;

// A client's copy of a sink stream's buffer queue: the shared ring plus the connection its pictures'
// descriptors travel on. Each enqueued picture is held until the service releases it, so its pool
// cannot hand it out again while the camera may still read it. Releasing the queue tells the service,
// which gives back what it had not taken.
class SinkQueue {
public:
    SinkQueue(std::shared_ptr<ObjectConnection> connection, uint32_t stream, std::unique_ptr<SinkRing> ring);
    ~SinkQueue();
    SinkQueue(const SinkQueue&) = delete;
    SinkQueue& operator=(const SinkQueue&) = delete;

    // Entries written and not yet taken by the service.
    int32_t count() const;
    int32_t capacity() const;
    // False once the connection to the service has ended: the ring's reader is gone.
    bool isOpen() const;
    // Writes `sample` as the next entry; false when the queue is full or the service cannot be told.
    // Never waits, and never takes a lock that a request holds.
    bool enqueue(const SinkSample& sample);

private:
    std::shared_ptr<ObjectConnection> connection_;
    uint32_t stream_;
    std::unique_ptr<SinkRing> ring_;
    uint64_t written_ = 0; // entries written and announced; only the enqueueing thread touches it
};

} // namespace tavlo
