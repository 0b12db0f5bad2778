#pragma once

#include "TavloCore/Bytes.h"

#include <cstdlib>
#include <string_view>

namespace tavlo::fuzz {

// Stops the run with a crash that libFuzzer reports, when a property of the code under test fails.
inline void require(bool holds) {
    if (!holds)
        std::abort();
}

inline ByteView bytes(const uint8_t* data, size_t size) {
    return {data, size};
}
inline std::string_view text(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

} // namespace tavlo::fuzz
