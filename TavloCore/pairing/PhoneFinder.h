#pragma once

#include "TavloCore/Bytes.h"
#include "TavloCore/Clock.h"
#include "TavloCore/net/HostSweep.h"
#include "TavloCore/net/LocalNetwork.h"
#include "TavloCore/pairing/Finder.h"
#include "TavloCore/pairing/FoundPhone.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavlo {

class UDPSocket;
struct Datagram;

// Looks for one paired phone, by its pairing token, on the local networks: find requests of both
// versions to the broadcast addresses and, a few at a time, to every host; the first phone that proves
// the token for one of the last four nonces is returned. No thread or timer of its own: the owner polls
// it (every 200 ms) from one serial queue, which makes every call; nothing here is locked.
class PhoneFinder {
public:
    using Clock = std::function<double()>;
    using Scanner = std::function<LocalNetwork::Scan()>;

    static constexpr double scanInterval = 3;
    static constexpr double cycleInterval = 1;
    static constexpr size_t rememberedNonces = 4;
    static constexpr int sweepPerPoll = 8;
    static constexpr int readsPerPoll = 8;

    // `clock` gives monotonic seconds and `scanner` the local networks; tests replace them.
    explicit PhoneFinder(uint16_t targetPort, Clock clock = monotonicNow,
                         Scanner scanner = LocalNetwork::scan);
    ~PhoneFinder();
    PhoneFinder(const PhoneFinder&) = delete;
    PhoneFinder& operator=(const PhoneFinder&) = delete;

    bool running() const { return socket_ != nullptr; }

    // This computer's identifier (version-2 requests go out only when it is 8 bytes) and name.
    void introduce(ByteView id, std::string_view computer);

    // 0 plain, FindFlags::wake or FindFlags::identify; a change makes the next poll send at once.
    void mode(uint8_t flags);

    // Starts looking for the phone of `token`; does nothing when running already. Throws SocketError
    // when the socket cannot be made (the finder stays stopped, keeping the token).
    void start(ByteView token);

    void stop();

    // One cycle of sending and receiving; the phone when it answered.
    std::optional<FoundPhone> poll(const std::vector<uint32_t>& extraTargets = {});

    // One received datagram as poll examines it.
    std::optional<FoundPhone> examine(const Datagram& datagram) const;

    uint8_t flags() const { return flags_; }
    const Bytes& token() const { return token_; }

private:
    void sendRequests(uint32_t ip);

    const Clock clock_;
    const Scanner scanner_;
    std::unique_ptr<UDPSocket> socket_;
    Bytes token_;
    Bytes identity_;
    std::string name_;
    uint8_t flags_ = 0;
    std::deque<Finder::Nonce> nonces_; // oldest first
    std::vector<uint32_t> broadcasts_;
    HostSweep sweep_;
    Bytes request2_;
    Bytes request1_;
    double lastSent_ = 0;
    double lastScan_ = 0;
    const uint16_t targetPort_;
};

} // namespace tavlo
