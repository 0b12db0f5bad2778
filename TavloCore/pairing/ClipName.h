#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavlo {

// Longest device name, in UTF-8 bytes, that travels in a discovery message or a saved list.
inline constexpr size_t maxPairingName = 48;

// `name` without control characters (below U+0020, and U+007F), cut at the first scalar that would take
// it past maxPairingName bytes; never ends in a partial character. Invalid UTF-8 counts as U+FFFD.
std::string clipName(std::string_view name);

} // namespace tavlo
