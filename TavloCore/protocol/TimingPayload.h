#pragma once

#include "TavloCore/Bytes.h"

#include <cstdint>
#include <optional>

namespace tavlo {

// What a timing record (phone to computer, flags 0, pts 0) carries, all big-endian:
//   captureToSendUs (4, unsigned: the phone's smoothed time from a frame's capture to the start of its
//                    sending, on the phone's own clock)
//   transferUs      (4, unsigned: the phone's smoothed receipt round trip less the computer's processing)
//   valid           (4: 1 when both figures are measured)
// The phone sends one after each metering window. Computers that do not know the type drop it, as they
// drop every type but config and frame, and it takes no frame's place: it gets no receipt.
struct TimingPayload {
    uint32_t captureToSendUs = 0;
    uint32_t transferUs = 0;
    bool valid = false;

    bool operator==(const TimingPayload&) const = default;

    static constexpr size_t size = 12;

    Bytes encode() const;
    // Nothing for fewer than 12 bytes; bytes past 12 are ignored, room for later fields.
    static std::optional<TimingPayload> decode(ByteView payload);
};

} // namespace tavlo
