#pragma once

#include "TavloCore/Bytes.h"
#include "TavloCore/WireTag.h"

#include <string>
#include <string_view>
#include <vector>

namespace tavlo {

// A paired phone as the computer remembers it. The list is stored as one blob: "TVP1", then per phone
// its 16-byte token, a length byte and its clipped name.
struct SavedPhone {
    static constexpr size_t maxCount = 4;
    static constexpr WireTag magic{"TVP1"};

    Bytes token; // 16 bytes
    std::string name;

    // 32 lowercase hexadecimal digits of the token: what identifies the entry.
    std::string id() const;

    // Phones whose token is not 16 bytes are left out; the list is not cut to maxCount here.
    static Bytes encode(const std::vector<SavedPhone>& phones);

    // Every well-formed entry before the first damaged one, at most maxCount; never fails.
    static std::vector<SavedPhone> decode(ByteView data);

    // Whether every byte of `data` belongs to the blob: the magic, then whole entries to its end. A
    // blob that is not whole holds something decode cannot give back, and must not be written over.
    static bool whole(ByteView data);

    bool operator==(const SavedPhone&) const = default;
};

} // namespace tavlo
