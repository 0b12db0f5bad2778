#include "TavloCore/Clock.h"

#include <time.h>

namespace tavlo {

namespace {
double read(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}
} // namespace

double monotonicNow() {
    return read(CLOCK_MONOTONIC);
}

double wallClockNow() {
    return read(CLOCK_REALTIME);
}

} // namespace tavlo
