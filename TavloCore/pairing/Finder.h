#pragma once

#include "TavloCore/Bytes.h"
#include "TavloCore/WireTag.h"
#include "TavloCore/pairing/FindRequest.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavlo {

// The discovery datagrams: builders and readers of the find messages, and the tags of all six layouts.
// Every find MAC is HMAC-SHA256 keyed with the pairing token over a label and the message after its tag;
// the labels only keep the four uses of the token apart and must be the same on both ends. Readers never
// raise and never read past a datagram: anything malformed or unproven gives nothing.
namespace Finder {

using Nonce = std::array<uint8_t, 16>;
using ComputerId = std::array<uint8_t, 8>;

inline constexpr WireTag qrRequestTag{"TVLQ1REQ"}; // 60 bytes
inline constexpr WireTag qrAnswerTag{"TVLQ1RSP"};  // 76 bytes
inline constexpr WireTag requestV1Tag{"TVLF1REQ"}; // 56 bytes
inline constexpr WireTag answerV1Tag{"TVLF1RSP"};  // 58 bytes
inline constexpr WireTag requestV2Tag{"TVLF2REQ"}; // 66 + name bytes
inline constexpr WireTag answerV2Tag{"TVLF2RSP"};  // 59 + name bytes

inline constexpr WireTag requestV1Label{"frq1"};
inline constexpr WireTag answerV1Label{"fans1"};
inline constexpr WireTag requestV2Label{"freq2"};
inline constexpr WireTag answerV2Label{"fansw2"};

inline constexpr size_t requestV1Size = 56;
inline constexpr size_t answerV1Size = 58;
inline constexpr size_t requestV2MinSize = 66;
inline constexpr size_t answerV2MinSize = 59;

// What a version-2 answer tells the computer; port 0 when the phone offers no stream.
struct Answer {
    uint16_t port;
    std::string name;
    bool operator==(const Answer&) const = default;
};

// The nonce of a find request or answer: the 16 bytes after its tag. The datagram must be longer.
Nonce nonceOf(ByteView datagram);

Bytes requestV1(ByteView token, const Nonce& nonce);

// The name is clipped first.
Bytes requestV2(ByteView token, const Nonce& nonce, uint8_t flags, const ComputerId& id,
                std::string_view name);

// The version-1 answer to a valid version-1 request for this token; nothing for anything else or port 0.
std::optional<Bytes> answerV1(ByteView datagram, ByteView token, uint16_t port);

Bytes responseV1(ByteView token, const Nonce& nonce, uint16_t port);

// A version-2 request proven with this token.
std::optional<FindRequest> read(ByteView datagram, ByteView token);

// The version-2 answer to `request`, with the phone's name clipped.
Bytes found(const FindRequest& request, ByteView token, uint16_t port, std::string_view phoneName);

// The version-2 answer as given; callers pass clipped names (a longer name is cut to the 255 bytes that
// its length byte can express).
Bytes response(ByteView token, const Nonce& nonce, uint16_t port, std::string_view name);

// A version-2 answer to the request that carried `nonce`; the name comes back clipped.
std::optional<Answer> readResponseV2(ByteView datagram, ByteView token, const Nonce& nonce);

// The stream port of a version-1 answer to the request that carried `nonce` (never 0).
std::optional<uint16_t> readResponseV1(ByteView datagram, ByteView token, const Nonce& nonce);

} // namespace Finder

} // namespace tavlo
