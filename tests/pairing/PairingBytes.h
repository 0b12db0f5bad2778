#pragma once

#include "TavloCore/Bytes.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace tavlo::test {

// A fixed-size array from a byte vector of that size, for the fixed fields of the pairing messages.
template <size_t N>
std::array<uint8_t, N> fixed(const Bytes& bytes) {
    std::array<uint8_t, N> out{};
    std::copy_n(bytes.begin(), std::min(N, bytes.size()), out.begin());
    return out;
}

// Bytes first, first + 1, ... (count of them).
inline Bytes sequence(uint8_t first, size_t count) {
    Bytes out(count);
    for (size_t i = 0; i < count; ++i)
        out[i] = uint8_t(first + i);
    return out;
}

} // namespace tavlo::test
