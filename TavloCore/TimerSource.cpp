#include "TavloCore/TimerSource.h"

#include "TavloCore/Clock.h"

#include <atomic>
#include <cmath>

namespace tavlo {

struct TimerSource::State {
    double interval;
    double leeway;
    bool strict;
    Handler handler;
    std::atomic<bool> cancelled{false};
    std::atomic<bool> resumed{false};
};

namespace {
void fire(DispatchQueue& queue, std::shared_ptr<TimerSource::State> state, double deadline) {
    queue.asyncAt(deadline, [&queue, state, deadline] {
        if (state->cancelled.load())
            return;
        state->handler();
        if (state->cancelled.load() || state->interval <= 0)
            return;
        // Keep the grid; runs missed while late collapse into the next one.
        double steps = std::floor((monotonicNow() - deadline) / state->interval) + 1;
        fire(queue, state, deadline + std::max(steps, 1.0) * state->interval);
    });
}
} // namespace

TimerSource::TimerSource(DispatchQueue& queue, double deadline, double interval, double leeway, bool strict,
                         Handler handler)
    : queue_(queue), state_(std::make_shared<State>()) {
    state_->interval = interval;
    state_->leeway = leeway;
    state_->strict = strict;
    state_->handler = std::move(handler);
    deadline_ = deadline;
}

void TimerSource::resume() {
    if (state_->resumed.exchange(true))
        return;
    fire(queue_, state_, deadline_);
}

void TimerSource::cancel() {
    state_->cancelled.store(true);
}

} // namespace tavlo
