#pragma once

#include "TavloCore/Bytes.h"

#include <optional>

namespace tavlo {

// The proofs between the web phone page and the gateway, all HMAC-SHA-256 over the connection's fresh
// challenge and the page's nonce, so that no proof is good for a second connection. The page proves
// the code's secret (pairing) or its token (reconnecting); the gateway answers with its own proof of
// the same key, which the page checks before it sends a frame. A new token travels sealed with a key
// from the secret, so a party that relays the first connection learns nothing it can reuse.
namespace WebPhoneProof {

inline constexpr size_t challengeSize = 32;
inline constexpr size_t nonceSize = 16;
inline constexpr size_t proofSize = 32;

Bytes pageProof(ByteView key, ByteView challenge, ByteView nonce);
Bytes computerProof(ByteView key, ByteView challenge, ByteView nonce);

struct SealedToken {
    Bytes iv;  // 12 bytes
    Bytes box; // 16 bytes of token, then the 16-byte tag
};
// AES-128-GCM under the first 16 bytes of HMAC(secret, label, challenge, nonce); the challenge is the
// additional data.
SealedToken sealToken(ByteView secret, ByteView challenge, ByteView nonce, ByteView token, ByteView iv);
std::optional<Bytes> openToken(ByteView secret, ByteView challenge, ByteView nonce,
                               const SealedToken& sealed);

} // namespace WebPhoneProof

} // namespace tavlo
