#pragma once

#include "TavloCore/Bytes.h"
#include "TavloCore/net/SocketDescriptor.h"

#include <cstdint>
#include <memory>

namespace tavlo {

// One stream connection in either role. The descriptor is non-blocking; every blocking behaviour is
// built from poll with deadlines on the monotonic clock. Any thread may call any operation; the lock
// is never held across a wait or transfer, so another thread can always shut down or close it.
class TCPConnection {
public:
    static std::unique_ptr<TCPConnection> connect(uint32_t ip, uint16_t port, double timeout);

    // Takes ownership of an open stream descriptor and sets it up (non-blocking, no delay).
    TCPConnection(int fd, uint32_t peer);

    // Exactly `count` bytes. The first byte must arrive within firstByteTimeout; the rest within
    // totalTimeout of the moment the first bytes arrived.
    Bytes readExact(size_t count, double firstByteTimeout, double totalTimeout);
    void readExact(std::span<uint8_t> into, double firstByteTimeout, double totalTimeout);
    // At least `least` bytes and at most into.size(), as many as have come: a reader that knows where
    // the next message starts takes its first bytes in the same call. Returns how many; the timeouts
    // are readExact's.
    size_t readAtLeast(std::span<uint8_t> into, size_t least, double firstByteTimeout, double totalTimeout);

    // Hands every byte to the system before a deadline fixed at the call.
    void writeAll(ByteView data, double timeout);

    // Returns when the descriptor is ready for `events` (a poll mask) before `deadline`.
    void waitFor(short events, double deadline);

    void setSendBuffer(int size);
    void shutdown() { fd_.shutdown(); }
    void close() { fd_.close(); }
    uint32_t peer() const { return peer_; }

private:
    SocketDescriptor fd_;
    const uint32_t peer_;
};

} // namespace tavlo
