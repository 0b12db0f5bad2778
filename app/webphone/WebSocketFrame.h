#pragma once

#include "TavloCore/Bytes.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavlo {

// The WebSocket framing the gateway speaks: frames from a browser (always masked) are read header
// first, so that a payload can be read straight to where it is used; frames to a browser are small
// unmasked text and control frames.
namespace WebSocketFrame {

inline constexpr uint8_t continuation = 0x0, text = 0x1, binary = 0x2, close = 0x8, ping = 0x9, pong = 0xA;
inline constexpr size_t longestHeader = 14;

struct Header {
    bool fin = false;
    uint8_t opcode = 0;
    uint64_t length = 0;
    std::array<uint8_t, 4> mask{};
    size_t size = 0; // bytes of the header itself
};

enum class Verdict { complete, needMore, invalid };

struct Parsed {
    Verdict verdict = Verdict::needMore;
    Header header;   // when complete
    size_t need = 2; // when needMore: the header's size as known so far
};

// Reads a browser's frame header from the first bytes of `bytes`. Invalid: reserved bits or opcodes,
// an unmasked frame, a control frame that is fragmented or longer than 125 bytes, a 64-bit length with
// its top bit set.
Parsed parseHeader(ByteView bytes);

// XORs `data` with the mask, `offset` being the position of data[0] in the payload.
void unmask(uint8_t* data, size_t size, const std::array<uint8_t, 4>& mask, uint64_t offset);

// One unmasked frame with FIN set.
Bytes frame(uint8_t opcode, ByteView payload);

// The Sec-WebSocket-Accept value for a request's Sec-WebSocket-Key.
std::string acceptKey(std::string_view key);

} // namespace WebSocketFrame

} // namespace tavlo
