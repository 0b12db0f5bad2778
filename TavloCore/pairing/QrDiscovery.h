#pragma once

#include "TavloCore/Bytes.h"
#include "TavloCore/Clock.h"
#include "TavloCore/net/HostSweep.h"
#include "TavloCore/net/LocalNetwork.h"
#include "TavloCore/pairing/FoundPhone.h"
#include "TavloCore/pairing/QrChallenge.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavlo {

class UDPSocket;
struct Datagram;

// The computer's half of first pairing: makes the pairing code and, while it is valid, asks every
// broadcast address and, a few at a time, every host of the local networks whether a phone scanned it.
// No thread or timer of its own: the owner polls it (every 200 ms) from one serial queue, which makes
// every call; nothing here is locked.
class QrDiscovery {
public:
    using Clock = std::function<double()>;
    using Scanner = std::function<LocalNetwork::Scan()>;

    static constexpr double scanInterval = 3;
    static constexpr double broadcastInterval = 0.75;
    static constexpr int sweepPerPoll = 32;
    static constexpr int readsPerPoll = 8;

    // `clock` gives monotonic seconds and `scanner` the local networks; tests replace them.
    explicit QrDiscovery(uint16_t targetPort, Clock clock = monotonicNow,
                         Scanner scanner = LocalNetwork::scan);
    ~QrDiscovery();
    QrDiscovery(const QrDiscovery&) = delete;
    QrDiscovery& operator=(const QrDiscovery&) = delete;

    // Starts a new code, keeping the one shown so far answerable while it lasts; returns the pairing
    // link. Throws SocketError when the socket cannot be made (nothing else changes then).
    std::string begin();

    // A code is shown, not consumed and younger than 120 s.
    bool active() const;

    // Seconds since the last begin().
    double age() const;

    // One cycle of sending and receiving; the paired phone once, when it answered. `extraTargets` are
    // addressed like broadcast addresses.
    std::optional<FoundPhone> poll(const std::vector<uint32_t>& extraTargets = {});

    // One received datagram as poll examines it: the paired phone when it is a valid answer to the
    // current or the previous code (which ends the discovery).
    std::optional<FoundPhone> examine(const Datagram& datagram);

    // Stops everything; the next begin() makes a new socket.
    void cancel();

private:
    void sendRequests(uint32_t ip);

    const Clock clock_;
    const Scanner scanner_;
    std::unique_ptr<UDPSocket> socket_;
    std::optional<QrChallenge> challenge_;
    std::optional<QrChallenge> previous_;
    std::vector<uint32_t> broadcasts_;
    HostSweep sweep_;
    Bytes current_;
    Bytes earlier_;
    double lastSent_ = 0;
    double lastScan_ = 0;
    double created_ = 0;
    const uint16_t targetPort_;
};

} // namespace tavlo
