#pragma once

#include "TavloCore/Bytes.h"
#include "TavloCore/Crypto/Hex.h"

#include <stdexcept>
#include <string_view>

namespace tavlo::test {

// Bytes from a hexadecimal text that may contain spaces, for readable golden vectors.
inline Bytes hex(std::string_view text) {
    std::string digits;
    for (char c : text)
        if (c != ' ' && c != '\n')
            digits.push_back(c);
    auto bytes = Hex::decode(digits);
    if (!bytes)
        throw std::invalid_argument("bad hex in test vector");
    return *bytes;
}

} // namespace tavlo::test
