#pragma once

#include "TavloCore/Bytes.h"
#include "TavloCore/Crypto/Sha256.h"
#include "TavloCore/WireTag.h"
#include "TavloCore/protocol/SecureRecords.h"

#include <memory>
#include <string_view>

namespace tavlo {

class TCPConnection;

// Both ends prove that they hold the same pairing token without sending it, then derive the record
// channel from it and two fresh random values. 88 bytes in all, the computer first:
//   computer: "TVL2" + clientNonce (4)      phone: salt (16)
//   computer: clientProof (32)              phone: serverProof (32)
namespace Handshake {

inline constexpr WireTag tag{"TVL2"};
// Mixed into the proofs so that neither side's proof can be replayed as the other's.
inline constexpr WireTag clientLabel{"client"};
inline constexpr WireTag serverLabel{"server"};
inline constexpr size_t nonceSize = 4;
inline constexpr size_t saltSize = 16;

// The computer's side, on a connected connection. Throws ProtocolError wrongKey (the phone closed
// instead of proving) or phoneNotVerified (its proof is wrong), or the SocketError of a transfer.
std::shared_ptr<SecureRecords> computer(TCPConnection& connection, ByteView token, double timeout);

// The phone's side, on an accepted connection. Throws ProtocolError unsupportedClient or wrongKey,
// or the SocketError of a transfer. After wrongKey the caller closes the connection.
std::shared_ptr<SecureRecords> phone(TCPConnection& connection, ByteView token, double timeout);

Digest clientProof(ByteView token, ByteView salt, ByteView nonce);
Digest serverProof(ByteView token, ByteView salt, ByteView nonce);

} // namespace Handshake

} // namespace tavlo
