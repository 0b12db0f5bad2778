/*
 * Simulates time for tests. after() and every() put work in one list with its due time, and none
 * of it runs until advance() moves the clock over it, on the caller's thread.
 */
#pragma once

#include "app/model/Scheduler.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace tavlo::test {

// The model's clock and timers, moved only by the test.
class ManualScheduler : public Scheduler {
public:
    double now() override { return now_; }
    void after(double seconds, std::function<void()> work) override {
        tasks_.push_back({now_ + seconds, 0, std::move(work)});
    }
    void every(double seconds, std::function<void()> work) override {
        tasks_.push_back({now_ + seconds, seconds, std::move(work)});
    }

    // Moves the clock forward, running what falls due on the way in time order.
    void advance(double seconds) {
        double until = now_ + seconds;
        while (true) {
            auto next = std::min_element(tasks_.begin(), tasks_.end(),
                                         [](const Task& a, const Task& b) { return a.due < b.due; });
            if (next == tasks_.end() || next->due > until)
                break;
            now_ = next->due;
            // The work is copied, and its task moved on or erased, before the call: work that
            // schedules more can reallocate the vector, which would leave next dangling. Work
            // scheduled within the step still runs in the same advance().
            std::function<void()> work = next->work;
            if (next->period > 0)
                next->due += next->period;
            else
                tasks_.erase(next);
            work();
        }
        now_ = until;
    }

    size_t pending() const { return tasks_.size(); }

private:
    struct Task {
        double due;
        double period;
        std::function<void()> work;
    };
    double now_ = 1000;
    std::vector<Task> tasks_;
};

} // namespace tavlo::test
