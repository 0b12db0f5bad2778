#pragma once

#include "TavloCore/Bytes.h"

#include <cstdint>

namespace tavlo {

// The payload of a config record, the stream's configuration as the phone announces it:
//
//   offset 0  width (4, big-endian)      offset 8   fps (4)
//   offset 4  height (4)                 offset 12  every parameter set, each after 00 00 00 01,
//                                                   in index order (sequence, then picture)
struct ConfigPayload {
    static constexpr size_t headerSize = 12;

    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t fps = 0;
    ByteView parameterSets; // points into the decoded payload

    static Bytes encode(uint32_t width, uint32_t height, uint32_t fps, ByteView parameterSets);

    // What the computer accepts: at least 12 bytes, fps 1...60, a width of 1280, 1920 or 3840 and a
    // height of 720, 1080 or 2160 (each checked alone, not as pairs). Anything else throws
    // ProtocolError shortConfiguration.
    static ConfigPayload decode(ByteView payload);
};

} // namespace tavlo
