/*
 * Converts the timing figures to and from three consecutive big-endian 32-bit words, at offsets 0,
 * 4 and 8.
 */
#include "TavloCore/protocol/TimingPayload.h"

namespace tavlo {

Bytes TimingPayload::encode() const {
    Bytes out;
    out.reserve(size);
    BigEndian::append32(out, captureToSendUs);
    BigEndian::append32(out, transferUs);
    BigEndian::append32(out, valid ? 1 : 0);
    return out;
}

std::optional<TimingPayload> TimingPayload::decode(ByteView payload) {
    if (payload.size() < size)
        return std::nullopt;
    TimingPayload timing;
    timing.captureToSendUs = BigEndian::read32(payload.data());
    timing.transferUs = BigEndian::read32(payload.data() + 4);
    // Only the word 1 means valid; 0 or 2 gives false, and both figures are still returned.
    timing.valid = BigEndian::read32(payload.data() + 8) == 1;
    return timing;
}

} // namespace tavlo
