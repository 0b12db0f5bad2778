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
    recent_.push_back({nowMs, linkMs});
    while (recent_.front().at < nowMs - standingWindowMs)
        recent_.pop_front();

    if (!measured_) {
        smoothedMs_ = linkMs;
        deviationMs_ = 0;
        measured_ = true;
        return;
    }
    deviationMs_ = 0.75 * deviationMs_ + 0.25 * std::abs(linkMs - smoothedMs_);
    smoothedMs_ = 0.875 * smoothedMs_ + 0.125 * linkMs;
}

double RoundTripMeter::standingMs() const {
    if (recent_.empty())
        return 0;
    const double since = double(recent_.back().at) - 4 * smoothedMs_;
    double lowest = recent_.back().ms;
    for (auto it = recent_.rbegin(); it != recent_.rend() && double(it->at) >= since; ++it)
        lowest = std::min(lowest, it->ms);
    return lowest;
}

double RoundTripMeter::queueingMs() const {
    return std::max(standingMs() - baseMs(), 0.0);
}

} // namespace tavlo
