/*
 * Converts records between their fields and the plaintext layout, and packs the flag bits and ack
 * payloads. The header is written in one place, so a caller can encode it apart from the payload
 * or get both in one buffer.
 */
#include "TavloCore/protocol/WireRecord.h"

#include "TavloCore/protocol/ConfigPayload.h"
#include "TavloCore/protocol/ProtocolError.h"

namespace tavlo {

void WireRecord::encodeHeader(uint8_t* out) const {
    out[0] = type;
    out[1] = flags;
    out[2] = 0;
    out[3] = 0;
    BigEndian::write64(out + 4, uint64_t(pts));
}

Bytes WireRecord::encoded() const {
    Bytes out(headerSize + payload.size());
    encodeHeader(out.data());
    std::copy(payload.begin(), payload.end(), out.begin() + headerSize);
    return out;
}

WireRecord WireRecord::decode(ByteView plaintext) {
    // The lower bound keeps the header reads below inside the buffer; exactly 12 bytes is accepted
    // and gives an empty payload.
    if (plaintext.size() < headerSize || plaintext.size() > maxRecord)
        fail(ProtocolError::invalidRecord);
    return WireRecord{plaintext[0], plaintext[1], int64_t(BigEndian::read64(plaintext.data() + 4)),
                      Bytes(plaintext.begin() + headerSize, plaintext.end())};
}

Bytes WireRecord::configPayload(uint32_t width, uint32_t height, uint32_t fps, ByteView parameterSets) {
    return ConfigPayload::encode(width, height, fps, parameterSets);
}

uint8_t WireRecord::frameFlags(bool key, int clockwiseDegrees) {
    // Integer division truncates toward zero, so -90 gives -1 and (-2 & 6) is 6: three quarter turns.
    return uint8_t(0x08 | (key ? 0x01 : 0) | (((clockwiseDegrees / 90) * 2) & 0x06));
}

int WireRecord::rotation(uint8_t flags) {
    // Without bit 0x08 the rotation bits are not trusted and count as upright. With it, 0x0E gives
    // (14 >> 1) & 3 = 3, so 270.
    if (!(flags & 0x08))
        return 0;
    return ((flags >> 1) & 3) * 90;
}

WireRecord WireRecord::makeAck(int64_t pts, bool timing, uint32_t processingUs, uint8_t health) {
    // The mask drops keyFrameWanted (0x04) too, so 7 becomes 3; that flag has to be set on the
    // returned record.
    WireRecord record{WireRecord::ack, uint8_t(health & 3), pts, {}};
    if (timing) {
        record.payload.reserve(ackPayloadSize);
        BigEndian::append32(record.payload, 0); // ceiling: no request
        BigEndian::append32(record.payload, processingUs);
        BigEndian::append32(record.payload, 1); // timingValid
    }
    return record;
}

} // namespace tavlo
