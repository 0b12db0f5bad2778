#include "TavloCore/sender/RoundTripMeter.h"

#include <algorithm>
#include <cmath>

namespace tavlo {

void RoundTripMeter::add(double linkMs, int64_t nowMs) {
    linkMs = std::max(linkMs, 0.0);
    // A later sample at most as high makes every earlier higher one useless as a minimum.
    while (!lows_.empty() && lows_.back().ms >= linkMs)
        lows_.pop_back();
    lows_.push_back({nowMs, linkMs});
    while (lows_.front().at < nowMs - baseWindowMs)
        lows_.pop_front();

    if (!measured_) {
        smoothedMs_ = linkMs;
        deviationMs_ = 0;
        measured_ = true;
        return;
    }
    deviationMs_ = 0.75 * deviationMs_ + 0.25 * std::abs(linkMs - smoothedMs_);
    smoothedMs_ = 0.875 * smoothedMs_ + 0.125 * linkMs;
}

double RoundTripMeter::queueingMs(double linkMs) const {
    return std::max(linkMs - baseMs(), 0.0);
}

} // namespace tavlo
