#pragma once

#include <functional>

namespace tavlo {

// The model's time: the clock it reads and the delayed and repeating work it schedules on the main
// thread. Tests replace it with a clock they move by hand.
class Scheduler {
public:
    virtual ~Scheduler() = default;

    // Seconds on the monotonic clock.
    virtual double now() = 0;

    // Runs `work` once, `seconds` from now, on the main thread.
    virtual void after(double seconds, std::function<void()> work) = 0;

    // Runs `work` every `seconds` on the main thread, first one period from now.
    virtual void every(double seconds, std::function<void()> work) = 0;
};

} // namespace tavlo
