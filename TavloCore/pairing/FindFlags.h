#pragma once

#include <cstdint>

namespace tavlo::FindFlags {

// Bits of a version-2 find request's flags byte.
inline constexpr uint8_t wake = 1;     // the computer asks the phone to start its camera
inline constexpr uint8_t identify = 2; // the computer is connected already and only wants the name

} // namespace tavlo::FindFlags
