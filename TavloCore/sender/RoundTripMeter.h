#pragma once

#include <cstdint>
#include <deque>

namespace tavlo {

// The link's share of receipt round trips, that is each round trip less the processing time the
// computer reports for the frame: its base (the lowest of the last 10 s), a smoothed value with its
// mean deviation (the weights of TCP's round-trip estimator), and the standing round trip, the lowest
// of the last four smoothed round trips. The base is what the link costs without a queue; a queue
// lifts every sample, jitter only some, so queueing is how far the standing round trip rises above the
// base. On a link without delay the standing round trip is the latest sample itself. Milliseconds.
//
// Not locked: one owner thread feeds and reads it.
class RoundTripMeter {
public:
    static constexpr int64_t baseWindowMs = 10'000;
    static constexpr int64_t standingWindowMs = 1000; // at most

    void add(double linkMs, int64_t nowMs);

    // 0 before the first sample.
    double baseMs() const { return lows_.empty() ? 0 : lows_.front().ms; }
    double smoothedMs() const { return smoothedMs_; }
    double deviationMs() const { return deviationMs_; }
    double standingMs() const;
    // How far the standing round trip rises above the base, never negative.
    double queueingMs() const;

private:
    struct Low {
        int64_t at;
        double ms;
    };
    std::deque<Low> lows_;   // rising values, oldest first: the sliding minimum's candidates
    std::deque<Low> recent_; // the samples of the last second, oldest first
    double smoothedMs_ = 0;
    double deviationMs_ = 0;
    bool measured_ = false;
};

} // namespace tavlo
