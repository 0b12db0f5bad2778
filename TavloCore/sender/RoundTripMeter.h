#pragma once

#include <cstdint>
#include <deque>

namespace tavlo {

// The link's share of receipt round trips, that is each round trip less the processing time the
// computer reports for the frame: its base (the lowest of the last 10 s), and a smoothed value with its
// mean deviation (the weights of TCP's round-trip estimator). The base is what the link costs without
// a queue; how far a sample rises above it is queueing. Milliseconds throughout.
//
// Not locked: one owner thread feeds and reads it.
class RoundTripMeter {
public:
    static constexpr int64_t baseWindowMs = 10'000;

    void add(double linkMs, int64_t nowMs);

    // 0 before the first sample.
    double baseMs() const { return lows_.empty() ? 0 : lows_.front().ms; }
    double smoothedMs() const { return smoothedMs_; }
    double deviationMs() const { return deviationMs_; }
    // The sample's rise above the base, never negative.
    double queueingMs(double linkMs) const;

private:
    struct Low {
        int64_t at;
        double ms;
    };
    std::deque<Low> lows_; // rising values, oldest first: the sliding minimum's candidates
    double smoothedMs_ = 0;
    double deviationMs_ = 0;
    bool measured_ = false;
};

} // namespace tavlo
