#pragma once

#include <cstdint>

namespace tavlo::PairingPorts {

// UDP port on which a phone answers discovery; every request of the computer goes there.
inline constexpr uint16_t discovery = 5961;
// The phone side's stream port; the computer always uses the port that an answer carries.
inline constexpr uint16_t stream = 5960;

} // namespace tavlo::PairingPorts
