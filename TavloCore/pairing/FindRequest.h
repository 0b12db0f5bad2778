#pragma once

#include "TavloCore/pairing/FindFlags.h"

#include <array>
#include <cstdint>
#include <string>

namespace tavlo {

// A version-2 find request as the phone reads it.
struct FindRequest {
    std::array<uint8_t, 16> nonce{};
    uint8_t flags = 0;
    std::string id;   // the computer's 8-byte identifier as 16 lowercase hexadecimal digits
    std::string name; // the computer's name, clipped

    bool wake() const { return flags & FindFlags::wake; }
    bool identify() const { return flags & FindFlags::identify; }

    bool operator==(const FindRequest&) const = default;
};

} // namespace tavlo
