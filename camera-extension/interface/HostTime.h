#pragma once

#include <cstdint>

namespace tavlo {

// The host time clock of the virtual camera: nanoseconds since boot on CLOCK_MONOTONIC, the same clock
// as monotonicNow(), so that the service's frame times and a viewer's own readings compare directly.
namespace HostTime {

uint64_t now();

} // namespace HostTime

} // namespace tavlo
