/*
 * Reads the monotonic clock and folds its seconds and nanoseconds into one 64-bit count.
 */
#include "camera-extension/interface/HostTime.h"

#include <time.h>

namespace tavlo::HostTime {

uint64_t now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1'000'000'000u + uint64_t(ts.tv_nsec);
}

} // namespace tavlo::HostTime
