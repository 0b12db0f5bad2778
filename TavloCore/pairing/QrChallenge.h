#pragma once

#include "TavloCore/Bytes.h"
#include "TavloCore/WireTag.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavlo {

// The computer's side of one pairing code. The code carries a fresh session identifier and secret; a
// phone that scanned it proves so with the secret and sends its pairing token back encrypted under it.
// Not locked: its owner calls it from one serial queue.
class QrChallenge {
public:
    using Session = std::array<uint8_t, 8>;
    using Secret = std::array<uint8_t, 16>;

    static constexpr double lifetime = 120; // seconds from creation
    static constexpr double freshness = 5;  // seconds a request nonce is honoured
    static constexpr size_t maxPending = 8;
    static constexpr size_t nonceSize = 12;
    static constexpr size_t requestSize = 60;
    static constexpr size_t answerSize = 76;
    static constexpr WireTag linkPrefix{"tvl-pair://1/"};

    struct Pending {
        Bytes nonce;
        double at;
    };

    // What an accepted answer carries.
    struct Paired {
        Bytes token;
        uint16_t port;
        bool operator==(const Paired&) const = default;
    };

    QrChallenge(double now, const Session& session, const Secret& secret);

    bool active(double now) const;

    // "tvl-pair://1/" + 16 + "/" + 32 lowercase hexadecimal digits.
    std::string qrText() const;

    // Registers `nonce` (12 bytes) and returns the request datagram to send; nothing once the code is
    // consumed or expired, or for a nonce of another size.
    std::optional<Bytes> next(double now, ByteView nonce);

    // The token and stream port of a valid answer to this code; the code is then consumed. Anything
    // else leaves the state unchanged.
    std::optional<Paired> accept(ByteView datagram, double now);

    const Session& session() const { return session_; }
    const Secret& secret() const { return secret_; }
    double started() const { return started_; }
    const std::vector<Pending>& pending() const { return pending_; }
    bool consumed() const { return consumed_; }

private:
    Session session_;
    Secret secret_;
    double started_;
    std::vector<Pending> pending_; // oldest first
    bool consumed_ = false;
};

} // namespace tavlo
