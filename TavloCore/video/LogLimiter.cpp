/*
 * Limits lines per window; a window opens with the first call after the previous one expired.
 */
#include "TavloCore/video/LogLimiter.h"

namespace tavlo {

LogLimiter::Verdict LogLimiter::admit(double now) {
    if (windowStart_ < 0 || now - windowStart_ >= window_) {
        windowStart_ = now;
        shownInWindow_ = 0;
    }
    if (shownInWindow_ >= burst_) {
        ++suppressed_;
        return {false, 0};
    }
    ++shownInWindow_;
    Verdict verdict{true, suppressed_};
    // The held-back count outlives window changes and is cleared only once reported here.
    suppressed_ = 0;
    return verdict;
}

} // namespace tavlo
