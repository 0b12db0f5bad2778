/*
 * Exercises DispatchQueue with real threads and real delays: the order of items, timed items,
 * sync, stop, destruction and the shared global queue. Work items leave their results in a Trace,
 * an atomic, a promise or a captured local, and the test reads them once a sync, a future or the
 * queue's destruction shows that the work is over. An empty sync serves as a barrier, because it
 * returns only after the items queued before it have run.
 */
#include "TavloCore/DispatchQueue.h"

#include "TavloCore/Clock.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavlo {
namespace {

using namespace std::chrono_literals;

// Loose upper bounds only: these machines are shared.
constexpr auto generous = 5s;

// A list that work items append to from the queue's thread and the test reads afterwards.
class Trace {
public:
    void add(int value) {
        std::lock_guard guard(lock_);
        values_.push_back(value);
    }
    // Returns a copy made under the lock, so the caller can read it while items still append.
    std::vector<int> values() {
        std::lock_guard guard(lock_);
        return values_;
    }

private:
    std::mutex lock_;
    std::vector<int> values_;
};

std::string currentThreadName() {
    // Zero-filled, so a failed call gives an empty name. The size exceeds the 16 bytes Linux needs
    // for a thread name and its terminator.
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

TEST(DispatchQueue, RunsItemsOneAtATimeInOrderOnItsNamedThread) {
    DispatchQueue queue("webcam.discovery");
    EXPECT_FALSE(queue.isCurrent());
    Trace trace;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    for (int i = 0; i < 100; ++i)
        queue.async([&, i] {
            // fetch_add returns the count before the addition; anything but 0 means another item
            // is still between its two counter steps.
            if (running.fetch_add(1) != 0)
                overlapped = true;
            trace.add(i);
            running.fetch_sub(1);
        });
    std::string name;
    bool current = false;
    // Queued behind the 100 items, so when it returns they have all run. That also makes it
    // correct to read the plain locals name and current here.
    queue.sync([&] {
        name = currentThreadName();
        current = queue.isCurrent();
    });
    std::vector<int> expected(100);
    for (int i = 0; i < 100; ++i)
        expected[i] = i;
    EXPECT_EQ(trace.values(), expected);
    EXPECT_FALSE(overlapped);
    EXPECT_TRUE(current);
    EXPECT_EQ(name, "webcam.discover"); // Linux keeps 15 bytes of a thread name
    EXPECT_EQ(queue.label(), "webcam.discovery");
}

TEST(DispatchQueue, DelayedItemsRunWhenDueThenInArrivalOrder) {
    DispatchQueue queue("test.delays");
    Trace trace;
    const double start = monotonicNow();
    std::promise<double> lastRan;
    // Added first but due last, which shows that due time decides before arrival. The promise is
    // set after the trace entry, so the list is complete once the future is ready.
    queue.asyncAfter(0.30, [&] {
        trace.add(3);
        lastRan.set_value(monotonicNow());
    });
    queue.asyncAt(start + 0.15, [&] { trace.add(1); });
    queue.asyncAt(start + 0.15, [&] { trace.add(2); }); // the same moment, added later
    queue.asyncAt(start - 10, [&] { trace.add(0); });   // already past: at once
    auto done = lastRan.get_future();
    ASSERT_EQ(done.wait_for(generous), std::future_status::ready);
    // start was read before the delay began, so a slow machine can only make this difference
    // larger.
    EXPECT_GE(done.get() - start, 0.30);
    EXPECT_EQ(trace.values(), (std::vector<int>{0, 1, 2, 3}));
}

// An item that fell due while the queue was busy runs before work added after that moment, so a
// queue kept busy never starves its timers.
TEST(DispatchQueue, AnItemThatFellDueRunsBeforeLaterWork) {
    DispatchQueue queue("test.fairness");
    Trace trace;
    queue.sync([&] {
        // The timer is added from inside a running item, so it falls due at about 10 ms while the
        // queue is busy until 50 ms. The three items added after the sleep must come behind it.
        queue.asyncAfter(0.01, [&] { trace.add(1); });
        std::this_thread::sleep_for(50ms);
        for (int i = 0; i < 3; ++i)
            queue.async([&] { trace.add(2); });
    });
    queue.sync([] {});
    EXPECT_EQ(trace.values(), (std::vector<int>{1, 2, 2, 2}));
}

TEST(DispatchQueue, DestroyingDropsPendingWorkAndWaitsForTheRunningItem) {
    std::atomic<bool> finished{false};
    std::atomic<bool> droppedRan{false};
    // Ownership shows whether dropped closures are destroyed: once the local pointer is reset,
    // only the two queued items keep the int alive, and watch expires when both are gone.
    auto owned = std::make_shared<int>(7);
    std::weak_ptr<int> watch = owned;
    std::promise<void> started;
    {
        DispatchQueue queue("test.drop");
        queue.async([&] {
            started.set_value();
            std::this_thread::sleep_for(100ms);
            finished = true;
        });
        queue.asyncAfter(30, [&, owned] { droppedRan = true; });
        queue.async([&, owned] { droppedRan = true; });
        owned.reset();
        // Without this wait the queue could be destroyed before the first item began, and that
        // item would then be dropped instead of waited for.
        started.get_future().wait();
    }
    EXPECT_TRUE(finished);        // the destructor waited for it
    EXPECT_FALSE(droppedRan);     // the rest never ran...
    EXPECT_TRUE(watch.expired()); // ...and what it captured is released
}

TEST(DispatchQueue, StopRefusesLaterWorkAndASecondStopOrSyncReturnsAtOnce) {
    DispatchQueue queue("test.stop");
    std::atomic<int> ran{0};
    queue.sync([&] { ++ran; });
    queue.stop();
    queue.stop();
    queue.async([&] { ++ran; });
    // Runs on another thread so that a sync that blocks is seen by the timed wait below.
    auto late = std::async(std::launch::async, [&] { queue.sync([&] { ++ran; }); });
    EXPECT_EQ(late.wait_for(generous), std::future_status::ready) << "sync on a stopped queue waited";
    EXPECT_EQ(ran, 1);
}

TEST(DispatchQueue, SyncRacingWithStopNeverHangs) {
    // Repeated because the interleaving differs per round: sync may arrive before, during or after
    // stop, and must return in each case.
    for (int round = 0; round < 50; ++round) {
        DispatchQueue queue("test.race");
        // Keeps the queue busy for a moment, so that sync and stop are likely to meet while an
        // item is running.
        queue.async([] { std::this_thread::sleep_for(1ms); });
        auto waiter = std::async(std::launch::async, [&] { queue.sync([] {}); });
        queue.stop();
        ASSERT_EQ(waiter.wait_for(generous), std::future_status::ready) << "round " << round;
    }
}

TEST(DispatchQueue, CanBeDestroyedByItsOwnWork) {
    auto queue = std::make_shared<DispatchQueue>("test.self");
    std::promise<void> done;
    std::atomic<bool> laterRan{false};
    std::promise<void> added;
    // The work item takes over the only shared_ptr, so the local one is empty after the move and
    // the call goes through this pointer.
    DispatchQueue* raw = queue.get();
    raw->async([&, queue = std::move(queue)]() mutable {
        added.get_future().wait(); // until the adding thread is done with the queue
        queue->async([&] { laterRan = true; });
        // The destructor runs inside this closure, so it can't wait for the running item, and the
        // closure must outlive it: the next line still uses a capture.
        queue.reset(); // the last owner lets go on the queue's own thread
        done.set_value();
    });
    added.set_value();
    ASSERT_EQ(done.get_future().wait_for(generous), std::future_status::ready);
    // Gives the item added before the reset time to run, should it have survived the queue.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(laterRan);
}

TEST(DispatchQueue, GlobalIsOneSharedQueue) {
    DispatchQueue& global = DispatchQueue::global();
    EXPECT_EQ(&global, &DispatchQueue::global());
    std::string name;
    global.sync([&] { name = currentThreadName(); });
    EXPECT_EQ(name, "tavlo.global");
    EXPECT_FALSE(global.isCurrent());
}

} // namespace
} // namespace tavlo
