#pragma once

#include "TavloCore/Bytes.h"

#include <array>

namespace tavlo {

// What the two ends of a stream connection derive from the pairing token and the two random values
// of the handshake. Both ends run the same code, so only vectors computed elsewhere can show a wrong
// derivation; keep the order of every concatenation exactly as written here.
namespace KeySchedule {

using Key = std::array<uint8_t, 16>;
using Prefix = std::array<uint8_t, 4>;

// The first 16 bytes of SHA-256(token || salt): the AES-128-GCM key of both directions.
Key recordKey(ByteView token, ByteView salt);

// The first 4 bytes of SHA-256("phone" || salt || clientNonce): the phone's sending nonce prefix.
Prefix phonePrefix(ByteView salt, ByteView clientNonce);

// The first 4 bytes of SHA-256("pc" || salt || clientNonce): the computer's sending nonce prefix.
Prefix computerPrefix(ByteView salt, ByteView clientNonce);

} // namespace KeySchedule

} // namespace tavlo
