#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace tavlo {

class TCPConnection;

// The connections whose handshakes are under way. Each runs on its own, so one that never speaks holds
// back nobody; and when an address, or the gate as a whole, has no place left, the oldest connection
// that has not spoken yet gives way to the newcomer, or else the oldest of those that have spoken: a
// handshake left half-finished proves nothing either, and must not keep a computer out until its
// deadline.
//
// Every operation takes the gate's own lock; under it the gate only polls and shuts down sockets.
class HandshakeGate {
public:
    static constexpr size_t perAddress = 4;
    static constexpr size_t total = 16;

    // Whether `connection` may start its handshake; may shut down an older unproven one to make room.
    bool admit(const std::shared_ptr<TCPConnection>& connection);
    // The connection has sent its first bytes: it gives way only after every silent one.
    void spoke(const TCPConnection* connection);
    // Its handshake is over, either way.
    void leave(const TCPConnection* connection);
    // Shuts every waiting connection down (the server closes); later ones are refused.
    void closeAll();
    size_t size();

private:
    struct Entry {
        std::shared_ptr<TCPConnection> connection;
        uint32_t peer;
        bool spoke;
    };
    // lock_ held. Shuts down and forgets the oldest silent entry that `matches`, else the oldest that
    // matches; false when none does.
    template <class Match>
    bool evictOldest(Match matches);

    std::mutex lock_;
    std::vector<Entry> entries_; // guarded by lock_; oldest first
    bool closed_ = false;        // guarded by lock_
};

} // namespace tavlo
