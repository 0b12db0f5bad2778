#pragma once

#include "TavloCore/Bytes.h"

#include <cstdint>
#include <optional>

namespace tavlo {

// What a receipt (`ack` record) carries after its header, all big-endian:
//   ceiling (4, signed: a positive value asks the phone not to exceed that many bits per second)
//   processingUs (4, unsigned: how long the computer took with the frame)
//   timingValid (4: 1 when processingUs is measured)
// A receipt has no payload, the ceiling alone, or at least all three fields (more is ignored); any other
// length is not a receipt of this protocol. The encoding side is WireRecord::makeAck.
struct AckPayload {
    int32_t ceiling = 0;
    uint32_t processingUs = 0;
    bool timingValid = false;

    bool operator==(const AckPayload&) const = default;

    static constexpr size_t ceilingSize = 4;

    // Nothing for the lengths 1 to 3 and 5 to 11.
    static std::optional<AckPayload> decode(ByteView payload);
};

} // namespace tavlo
