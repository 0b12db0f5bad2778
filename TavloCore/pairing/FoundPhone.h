#pragma once

#include "TavloCore/Bytes.h"

#include <cstdint>
#include <string>

namespace tavlo {

// A phone that answered discovery.
struct FoundPhone {
    uint32_t ip = 0;   // the sender of its answer, host order
    uint16_t port = 0; // its stream port; 0 when it answered without offering a stream
    Bytes token;       // the pairing token it proved
    std::string name;  // clipped; empty for QR and version-1 answers

    bool operator==(const FoundPhone&) const = default;
};

} // namespace tavlo
