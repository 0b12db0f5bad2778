/*
 * Reads a receipt's fields as far as the payload length reaches, leaving the others at their
 * defaults.
 */
#include "TavloCore/protocol/AckPayload.h"

#include "TavloCore/protocol/WireRecord.h"

namespace tavlo {

std::optional<AckPayload> AckPayload::decode(ByteView payload) {
    const size_t length = payload.size();
    if (length != 0 && length != ceilingSize && length < WireRecord::ackPayloadSize)
        return std::nullopt;
    AckPayload ack;
    if (length >= ceilingSize)
        ack.ceiling = int32_t(BigEndian::read32(payload.data()));
    if (length >= WireRecord::ackPayloadSize) {
        ack.processingUs = BigEndian::read32(payload.data() + 4);
        // Any value other than 1, such as 2, counts as not measured.
        ack.timingValid = BigEndian::read32(payload.data() + 8) == 1;
    }
    return ack;
}

} // namespace tavlo
