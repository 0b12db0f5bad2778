#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tavlo {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// Every multi-byte integer on the stream connection and in discovery datagrams is big-endian.
namespace BigEndian {

inline uint32_t read32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline uint64_t read64(const uint8_t* p) {
    return uint64_t(read32(p)) << 32 | read32(p + 4);
}

inline uint16_t read16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}

inline void write16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

inline void write32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

inline void write64(uint8_t* p, uint64_t v) {
    write32(p, uint32_t(v >> 32));
    write32(p + 4, uint32_t(v));
}

inline void append16(Bytes& out, uint16_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

inline void append32(Bytes& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}

inline void append64(Bytes& out, uint64_t v) {
    append32(out, uint32_t(v >> 32));
    append32(out, uint32_t(v));
}

} // namespace BigEndian

inline void append(Bytes& out, ByteView bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

} // namespace tavlo
