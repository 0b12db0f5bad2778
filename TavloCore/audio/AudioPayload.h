#pragma once

#include "TavloCore/Bytes.h"

#include <cstdint>
#include <optional>

namespace tavlo {

// What an audio record (phone to computer, flags 0, pts 0) carries:
//   captureUs (8, big-endian two's complement: when the packet's first sample was captured, in
//              microseconds on the clock of the frames' pts, so the computer can line sound up with
//              pictures)
//   packet    (the rest: one Opus packet of 20 ms, 1 to 1275 bytes)
// Computers that do not know the type drop it, as they drop every type they do not know; it takes no
// frame's place and gets no receipt.
struct AudioPayload {
    int64_t captureUs = 0;
    Bytes packet;

    bool operator==(const AudioPayload&) const = default;

    static constexpr size_t headerSize = 8;
    static constexpr size_t maxPacket = 1275; // the largest Opus packet

    Bytes encode() const;
    // Nothing for an empty packet or one longer than maxPacket.
    static std::optional<AudioPayload> decode(ByteView payload);
};

} // namespace tavlo
