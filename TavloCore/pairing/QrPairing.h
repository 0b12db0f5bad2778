#pragma once

#include "TavloCore/Bytes.h"
#include "TavloCore/pairing/QrChallenge.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace tavlo {

// The phone's side of one scanned pairing code. It answers every valid request for the code (the
// computer retries, and may ask with an older nonce) until closed.
class QrPairing {
public:
    // The pairing for a valid pairing link; nullptr for any other text.
    static std::shared_ptr<QrPairing> fromLink(std::string_view link);

    QrPairing(const QrChallenge::Session& session, const QrChallenge::Secret& secret);

    // The encrypted answer, carrying `token` (16 bytes) and `port` (not 0), to a valid request for this
    // code, sealed with `nonce` (12 bytes); nothing for anything else or once closed.
    std::optional<Bytes> respond(ByteView request, ByteView token, uint16_t port, ByteView nonce);

    void close();

    const QrChallenge::Session& session() const { return session_; }

private:
    std::mutex lock_;
    const QrChallenge::Session session_;
    const QrChallenge::Secret secret_;
    bool closed_ = false; // guarded by lock_
};

} // namespace tavlo
