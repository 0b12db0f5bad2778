#pragma once

#include <atomic>
#include <functional>

namespace tavlo::test {

// A monotonic clock that moves only when the test says so, readable from any thread: long waits such
// as a 120 s expiry take no time, and rate limits are exact.
class ManualClock {
public:
    explicit ManualClock(double start = 1000) : now_(start) {}

    double now() const { return now_.load(); }
    void advance(double seconds) { now_.store(now_.load() + seconds); }

    std::function<double()> function() const {
        return [this] { return now(); };
    }

private:
    std::atomic<double> now_;
};

} // namespace tavlo::test
