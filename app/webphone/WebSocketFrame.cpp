/*
 * Parses the header of a masked frame, undoes the mask, builds unmasked frames and computes the
 * handshake's accept value. The functions keep no state: a caller gives parseHeader() more bytes
 * until its verdict is no longer needMore, then passes the mask it found to unmask().
 */
#include "app/webphone/WebSocketFrame.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace tavlo::WebSocketFrame {

Parsed parseHeader(ByteView bytes) {
    Parsed parsed;
    if (bytes.size() < 2)
        return parsed;
    const uint8_t first = bytes[0], second = bytes[1];
    Header& h = parsed.header;
    h.fin = first & 0x80;
    h.opcode = first & 0x0F;
    const bool control = h.opcode & 0x08;
    const bool known = h.opcode <= binary || (h.opcode >= close && h.opcode <= pong);
    if ((first & 0x70) || !known || !(second & 0x80)) {
        parsed.verdict = Verdict::invalid;
        return parsed;
    }
    const uint8_t shortLength = second & 0x7F;
    // A short length of 126 announces 2 more length bytes and 127 announces 8, which with the 4
    // mask bytes makes headers of 6, 8 or 14 bytes.
    const size_t extra = shortLength == 126 ? 2 : shortLength == 127 ? 8 : 0;
    h.size = 2 + extra + 4;
    // This is decided from the first two bytes, so a bad control frame is refused without waiting
    // for the rest of its header.
    if (control && (!h.fin || shortLength > 125)) {
        parsed.verdict = Verdict::invalid;
        return parsed;
    }
    if (bytes.size() < h.size) {
        parsed.need = h.size;
        return parsed;
    }
    if (extra == 2)
        h.length = BigEndian::read16(bytes.data() + 2);
    else if (extra == 8)
        h.length = BigEndian::read64(bytes.data() + 2);
    else
        h.length = shortLength;
    if (h.length >> 63) {
        parsed.verdict = Verdict::invalid;
        return parsed;
    }
    for (int i = 0; i < 4; ++i)
        h.mask[size_t(i)] = bytes[2 + extra + size_t(i)];
    parsed.verdict = Verdict::complete;
    return parsed;
}

void unmask(uint8_t* data, size_t size, const std::array<uint8_t, 4>& mask, uint64_t offset) {
    // The offset lets a payload be unmasked in pieces: after a first piece of 5 bytes, the next
    // starts with mask[1].
    for (size_t i = 0; i < size; ++i)
        data[i] ^= mask[(offset + i) & 3];
}

Bytes frame(uint8_t opcode, ByteView payload) {
    Bytes out;
    // Ten bytes is the longest header without a mask: 2 plus an 8-byte length.
    out.reserve(payload.size() + 10);
    out.push_back(uint8_t(0x80 | opcode));
    // 125 bytes fit the short length, 126 already need the 16-bit form and 65536 the 64-bit one.
    if (payload.size() < 126) {
        out.push_back(uint8_t(payload.size()));
    } else if (payload.size() <= 0xFFFF) {
        out.push_back(126);
        BigEndian::append16(out, uint16_t(payload.size()));
    } else {
        out.push_back(127);
        BigEndian::append64(out, payload.size());
    }
    append(out, payload);
    return out;
}

std::string acceptKey(std::string_view key) {
    static constexpr std::string_view guid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    std::string joined = std::string(key) + std::string(guid);
    unsigned char digest[SHA_DIGEST_LENGTH];
    unsigned int size = 0;
    EVP_Digest(joined.data(), joined.size(), digest, &size, EVP_sha1(), nullptr);
    // Base64 turns the 20 digest bytes into 28 characters; the extra byte holds the zero that
    // EVP_EncodeBlock appends and leaves out of its returned length.
    unsigned char encoded[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
    int length = EVP_EncodeBlock(encoded, digest, int(size));
    return std::string(reinterpret_cast<char*>(encoded), size_t(length));
}

} // namespace tavlo::WebSocketFrame
