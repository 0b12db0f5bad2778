// Receipt payloads: decode gives a value exactly for the lengths 0, 4 and 12 or more, and the fields it
// gives are the bytes at their offsets.
#include "TavloCore/protocol/AckPayload.h"

#include <cstdlib>

using namespace tavlo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::optional<AckPayload> ack = AckPayload::decode(ByteView(data, size));
    const bool receipt = size == 0 || size == 4 || size >= 12;
    if (ack.has_value() != receipt)
        std::abort();
    if (!ack)
        return 0;
    if (size >= 4 && uint32_t(ack->ceiling) != BigEndian::read32(data))
        std::abort();
    if (size >= 12 && (ack->processingUs != BigEndian::read32(data + 4) ||
                       ack->timingValid != (BigEndian::read32(data + 8) == 1)))
        std::abort();
    if (size < 12 && (ack->processingUs != 0 || ack->timingValid))
        std::abort();
    return 0;
}
