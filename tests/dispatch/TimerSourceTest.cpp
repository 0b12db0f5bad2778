/*
 * Runs TimerSource handlers on a real DispatchQueue and checks when they first run, how often, and
 * that they stop. Deadlines are absolute monotonicNow times and intervals are in seconds. The
 * tests resume a timer, sleep past several grid points, and drain the queue with an empty sync
 * before reading the final counts, so a handler still running is included. Count limits leave room
 * for slow machines.
 */
#include "TavloCore/TimerSource.h"

#include "TavloCore/Clock.h"
#include "TavloCore/DispatchQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace tavlo {
namespace {

using namespace std::chrono_literals;

// Run times, recorded on the queue's thread.
class Runs {
public:
    void add() {
        std::lock_guard guard(lock_);
        times_.push_back(monotonicNow());
    }
    std::vector<double> times() {
        std::lock_guard guard(lock_);
        return times_;
    }
    // Takes the lock through times(), so it must not be called with lock_ held.
    size_t count() { return times().size(); }

private:
    std::mutex lock_;
    std::vector<double> times_;
};

TEST(TimerSource, FirstRunAtTheDeadlineThenOnTheIntervalGrid) {
    // Declared before the timer and therefore destroyed after it, so the timer never outlives its
    // queue.
    DispatchQueue queue("test.timer");
    Runs runs;
    const double start = monotonicNow();
    const double deadline = start + 0.1;
    TimerSource timer(queue, deadline, 0.05, 0, true, [&] { runs.add(); });
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(runs.count(), 0u); // not resumed yet, and not due
    timer.resume();
    timer.resume(); // a second resume changes nothing
    std::this_thread::sleep_for(600ms);
    timer.cancel();
    // Read after cancel, so it covers each grid point that could have run. If it is 0.56 s past
    // the deadline, 0.56 / 0.05 gives 11 whole intervals, plus 1 for the run at the deadline
    // itself: at most 12 runs.
    const double cancelled = monotonicNow();
    queue.sync([] {});
    std::vector<double> times = runs.times();
    ASSERT_GE(times.size(), 3u);
    // At most one run per grid point passed before the cancel.
    EXPECT_LE(times.size(), size_t((cancelled - deadline) / 0.05) + 1);
    EXPECT_GE(times[0], deadline);
    // Never two runs for one grid point: runs are spaced by about the interval, never bunched.
    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_GE(times[i] - times[i - 1], 0.05 * 0.5) << i;
}

TEST(TimerSource, ZeroIntervalRunsOnce) {
    DispatchQueue queue("test.once");
    Runs runs;
    TimerSource timer(queue, monotonicNow() + 0.02, 0, 0, false, [&] { runs.add(); });
    timer.resume();
    // Long enough for a wrongly repeated run to show up.
    std::this_thread::sleep_for(300ms);
    queue.sync([] {});
    EXPECT_EQ(runs.count(), 1u);
}

TEST(TimerSource, RunsMissedWhileTheQueueIsBusyCollapseIntoOne) {
    DispatchQueue queue("test.busy");
    Runs runs;
    const double deadline = monotonicNow() + 0.02;
    TimerSource timer(queue, deadline, 0.05, 0, false, [&] { runs.add(); });
    timer.resume();
    std::this_thread::sleep_for(40ms);                       // let the first run happen
    queue.async([] { std::this_thread::sleep_for(400ms); }); // about eight grid points pass
    std::this_thread::sleep_for(500ms);
    timer.cancel();
    queue.sync([] {});
    std::vector<double> times = runs.times();
    // Without collapsing, the missed points would all run back to back after the busy item.
    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_GE(times[i] - times[i - 1], 0.02) << i;
    // Nominally four runs: at 20 ms, once after the busy item at about 440 ms, then at 470 and 520
    // ms. Running each missed point would give about eleven.
    EXPECT_LE(times.size(), 6u);
}

TEST(TimerSource, CancelStopsFutureRunsAndLetsTheCurrentOneFinish) {
    DispatchQueue queue("test.cancel");
    std::atomic<int> runs{0};
    std::atomic<bool> finished{false};
    std::atomic<bool> inside{false};
    TimerSource timer(queue, monotonicNow(), 0.02, 0, false, [&] {
        // Only the first run is slow; a later one would just raise the count and fail the final
        // check.
        if (runs.fetch_add(1) == 0) {
            inside = true;
            std::this_thread::sleep_for(100ms);
            finished = true;
        }
    });
    timer.resume();
    // Cancel has to meet a run in progress, so wait until the handler is inside.
    while (!inside)
        std::this_thread::sleep_for(1ms);
    timer.cancel();
    queue.sync([] {});
    EXPECT_TRUE(finished);
    // About five more intervals pass, enough for a timer that was still active to run again.
    std::this_thread::sleep_for(100ms);
    queue.sync([] {});
    EXPECT_EQ(runs.load(), 1);
}

TEST(TimerSource, CancellingFromItsOwnHandlerAndDestroyingBothStopIt) {
    DispatchQueue queue("test.stop");
    std::atomic<int> selfRuns{0};
    // Declared before the timer exists so the handler can capture it by reference. The handler can
    // use it because resume comes only after the assignment.
    std::unique_ptr<TimerSource> self;
    self = std::make_unique<TimerSource>(queue, monotonicNow(), 0.01, 0, false, [&] {
        // fetch_add returns the old count, so 2 means the third run, which is why exactly 3 runs
        // are expected below.
        if (selfRuns.fetch_add(1) == 2)
            self->cancel();
    });
    self->resume();

    std::atomic<int> destroyedRuns{0};
    {
        // Its first run is 50 ms away and the scope ends right after resume, so destruction comes
        // before the deadline.
        TimerSource destroyed(queue, monotonicNow() + 0.05, 0.01, 0, false,
                              [&] { destroyedRuns.fetch_add(1); });
        destroyed.resume();
    }
    std::this_thread::sleep_for(300ms);
    queue.sync([] {});
    EXPECT_EQ(selfRuns.load(), 3);
    EXPECT_EQ(destroyedRuns.load(), 0);
}

} // namespace
} // namespace tavlo
