#pragma once

#include "TavloCore/Bytes.h"

#include <cstdint>

namespace tavlo {

// One message of the camera's object interface. Messages travel whole over a Unix sequenced-packet
// socket, a type byte first, then the type's fields as big-endian integers. Pictures never travel in a
// message: `enqueued`, `frame` and the reply to `copyQueue` carry a shared-memory descriptor beside it.
struct ObjectMessage {
    enum class Type : uint8_t {
        // Client to service. Each of the first five gets exactly one `reply`, in order.
        getProperty = 1, // object, selector -> reply with the property's data
        authorize = 2,   // stream: ask to be the client that the stream serves
        start = 3,       // device, stream
        stop = 4,        // device, stream
        copyQueue = 5,   // stream (a sink) -> reply carrying the ring of its buffer queue
        dropQueue = 6,   // stream: the client let go of its copy of the queue (no reply)
        enqueued = 7,    // stream, sequence: that ring entry is written; carries the picture's memfd
        release = 8,     // frame: a viewer is done with that frame
        // Service to client.
        reply = 64,    // ok, data
        frame = 65,    // stream, frame, hostTime, width, height, stride, pixelFormat, discontinuity;
                       // carries the picture's memfd
        output = 66,   // stream, sequence, hostTime: that ring entry was output
        released = 67, // buffer: the service no longer holds that picture
    };

    static constexpr size_t maxSize = 4096;
    static constexpr size_t maxReplyData = maxSize - 2;

    Type type = Type::reply;
    uint32_t object = 0;
    uint32_t selector = 0;
    uint32_t device = 0;
    uint32_t stream = 0;
    uint64_t sequence = 0;
    uint64_t frame = 0;
    uint64_t hostTime = 0; // nanoseconds on the host time clock
    uint64_t buffer = 0;   // the client's picture identifier
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t stride = 0;
    uint32_t pixelFormat = 0;
    bool discontinuity = false;
    bool ok = false;
    Bytes data;

    static ObjectMessage getProperty(uint32_t object, uint32_t selector);
    static ObjectMessage streamRequest(Type type, uint32_t device, uint32_t stream); // start, stop
    static ObjectMessage streamOnly(Type type, uint32_t stream); // authorize, copyQueue, dropQueue
    static ObjectMessage enqueued(uint32_t stream, uint64_t sequence);
    static ObjectMessage release(uint64_t frame);
    static ObjectMessage makeReply(bool ok, Bytes data = {});
    static ObjectMessage output(uint32_t stream, uint64_t sequence, uint64_t hostTime);
    static ObjectMessage released(uint64_t buffer);

    Bytes encoded() const;
    // Throws Error<ObjectError> malformed for anything but one whole message of a known type.
    static ObjectMessage parse(ByteView bytes);

    bool operator==(const ObjectMessage&) const = default;
};

} // namespace tavlo
