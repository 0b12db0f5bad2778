#pragma once

#include <ctime>

namespace tavlo {

// The relative time for pw_loop_update_timer `seconds` from now; never zero, which would disarm it.
inline timespec loopTimerAfter(double seconds) {
    timespec at{};
    at.tv_sec = time_t(seconds);
    at.tv_nsec = long((seconds - double(at.tv_sec)) * 1e9);
    if (at.tv_sec == 0 && at.tv_nsec == 0)
        at.tv_nsec = 1;
    return at;
}

} // namespace tavlo
