#include "TavloCore/sender/HandshakeGate.h"

#include "TavloCore/Clock.h"
#include "TavloCore/net/SocketError.h"
#include "TavloCore/net/TCPConnection.h"

#include <poll.h>

#include <algorithm>

namespace tavlo {

namespace {

// Bytes (or the peer's close) wait to be read: it spoke, though its thread may not have noticed yet.
// The wait returns at once when they do; it is only long enough that a slow machine still polls.
bool hasSpoken(TCPConnection& connection) {
    try {
        connection.waitFor(POLLIN, monotonicNow() + 0.01);
        return true;
    } catch (const Error<SocketError>&) {
        return false;
    }
}

} // namespace

template <class Match>
bool HandshakeGate::evictOldest(Match matches) {
    auto victim = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (!matches(*it))
            continue;
        if (!it->spoke && !hasSpoken(*it->connection)) {
            victim = it;
            break;
        }
        it->spoke = true;
        if (victim == entries_.end())
            victim = it;
    }
    if (victim == entries_.end())
        return false;
    // Its handshake thread wakes at once, finds the connection closed and ends without a report.
    victim->connection->shutdown();
    entries_.erase(victim);
    return true;
}

bool HandshakeGate::admit(const std::shared_ptr<TCPConnection>& connection) {
    const uint32_t peer = connection->peer();
    std::lock_guard guard(lock_);
    if (closed_)
        return false;
    const size_t fromPeer = size_t(
        std::count_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.peer == peer; }));
    if (fromPeer >= perAddress && !evictOldest([&](const Entry& e) { return e.peer == peer; }))
        return false;
    if (entries_.size() >= total && !evictOldest([](const Entry&) { return true; }))
        return false;
    entries_.push_back({connection, peer, false});
    return true;
}

void HandshakeGate::spoke(const TCPConnection* connection) {
    std::lock_guard guard(lock_);
    for (Entry& e : entries_)
        if (e.connection.get() == connection)
            e.spoke = true;
}

void HandshakeGate::leave(const TCPConnection* connection) {
    std::lock_guard guard(lock_);
    std::erase_if(entries_, [&](const Entry& e) { return e.connection.get() == connection; });
}

void HandshakeGate::closeAll() {
    std::lock_guard guard(lock_);
    closed_ = true;
    for (Entry& e : entries_)
        e.connection->shutdown();
    entries_.clear();
}

size_t HandshakeGate::size() {
    std::lock_guard guard(lock_);
    return entries_.size();
}

} // namespace tavlo
