#pragma once

#include <cstdint>
#include <cstring>

namespace tavlo::NativeBytes {

// 32-bit fields of memory shared with a process on the same machine, in this machine's byte order,
// read and written without alignment.
inline uint32_t load32(const uint8_t* p) {
    uint32_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

inline void store32(uint8_t* p, uint32_t value) {
    std::memcpy(p, &value, sizeof value);
}

} // namespace tavlo::NativeBytes
