#pragma once

#include "TavloCore/DispatchQueue.h"

#include <functional>
#include <memory>

namespace tavlo {

// A repeating timer whose handler runs on a queue. The first run is at `deadline` (monotonic seconds),
// then on the grid deadline + k × interval (0: once). Runs missed while the queue was busy collapse
// into one. A run may be up to `leeway` late, and `strict` forbids spending that leeway on merging
// timers; this implementation never delays a run on purpose, so both only record the caller's intent.
//
// Cancelling (or destroying the source) stops future runs; a run already under way finishes.
class TimerSource {
public:
    using Handler = std::function<void()>;

    TimerSource(DispatchQueue& queue, double deadline, double interval, double leeway, bool strict,
                Handler handler);
    ~TimerSource() { cancel(); }
    TimerSource(const TimerSource&) = delete;
    TimerSource& operator=(const TimerSource&) = delete;

    void resume();
    void cancel();

    struct State;

private:
    DispatchQueue& queue_;
    std::shared_ptr<State> state_;
    double deadline_;
};

} // namespace tavlo
