#pragma once

#include "camera-extension/interface/SharedMapping.h"
#include "camera-extension/interface/UniqueFd.h"

#include <cstdint>
#include <memory>

namespace tavlo {

// The buffer queue of a sink stream, shared between the camera service and the one client feeding it:
// a small ring of picture descriptions in a shared-memory file. The client writes entries and counts
// them in `writeCount`; the service takes them in order and counts them in `readCount`, so either side
// reads how many are waiting (writeCount − readCount) and the capacity without asking the other.
// The pictures themselves stay in their own shared memory; their descriptors travel on the socket.
//
// Each side trusts only its own counter: the service never reads `writeCount` and checks every entry it
// takes, and the capacity is read once, when a side sets the ring up.
class SinkRing {
public:
    struct Entry {
        uint64_t sequence = 0; // the entry's number, counted from 0 by the client
        uint64_t buffer = 0;   // the client's identifier of the picture
        int64_t presentationNs = 0;
        uint32_t width = 0;
        uint32_t height = 0;
        uint32_t stride = 0;
        uint32_t pixelFormat = 0;
        bool operator==(const Entry&) const = default;
    };

    static constexpr uint32_t maxCapacity = 16;

    // A new ring in a new sealed memfd (the service's side). Throws Error<ServiceError>: unsupportedSize
    // for a capacity of 0 or above maxCapacity, outOfResources when the memory cannot be made.
    static std::unique_ptr<SinkRing> create(uint32_t capacity);
    // The ring in a descriptor received from the service. Throws Error<ObjectError> malformed.
    static std::unique_ptr<SinkRing> attach(UniqueFd file);

    uint32_t capacity() const { return capacity_; }
    int fd() const { return mapping_->fd(); }

    uint64_t writeCount() const;
    uint64_t readCount() const;
    void setWriteCount(uint64_t count);
    void setReadCount(uint64_t count);

    // The slot of `entry.sequence`.
    void write(const Entry& entry);
    // What the slot of `sequence` holds now (possibly something else, if the writer misbehaves).
    Entry read(uint64_t sequence) const;

private:
    SinkRing(std::shared_ptr<SharedMapping> mapping, uint32_t capacity);
    uint8_t* slot(uint64_t sequence) const;

    std::shared_ptr<SharedMapping> mapping_;
    uint32_t capacity_;
};

} // namespace tavlo
