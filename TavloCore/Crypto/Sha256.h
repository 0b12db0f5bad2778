#pragma once

#include "TavloCore/Bytes.h"

#include <array>
#include <initializer_list>

namespace tavlo {

using Digest = std::array<uint8_t, 32>;

// SHA-256 of the concatenation of `parts`.
Digest sha256(std::initializer_list<ByteView> parts);

// HMAC-SHA-256 keyed with `key` (any length) over the concatenation of `parts`.
Digest hmacSha256(ByteView key, std::initializer_list<ByteView> parts);

} // namespace tavlo
