#include "TavloCore/DispatchQueue.h"

#include "TavloCore/Clock.h"
#include "TavloCore/Thread.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace tavlo {

struct DispatchQueue::State {
    std::mutex lock;
    std::condition_variable changed;
    // Keyed by (deadline, order of arrival): the earliest due item first, ties in arrival order.
    std::map<std::pair<double, uint64_t>, Work> pending; // guarded by lock
    uint64_t arrivals = 0;                               // guarded by lock
    bool stopping = false;                               // guarded by lock
    std::thread::id thread;                              // set once before any work runs

    void run(const std::string& label) {
        nameCurrentThread(label);
        std::unique_lock guard(lock);
        while (!stopping) {
            if (pending.empty()) {
                changed.wait(guard);
                continue;
            }
            auto first = pending.begin();
            double due = first->first.first;
            double now = monotonicNow();
            if (due > now) {
                // steady_clock is CLOCK_MONOTONIC on Linux, the same clock as monotonicNow().
                auto at = std::chrono::steady_clock::time_point(
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(due)));
                changed.wait_until(guard, at);
                continue;
            }
            Work work = std::move(first->second);
            pending.erase(first);
            guard.unlock();
            work();
            work = nullptr; // release what the item captured before taking the lock again
            guard.lock();
        }
    }
};

DispatchQueue::DispatchQueue(std::string label)
    : label_(std::move(label)), state_(std::make_shared<State>()),
      thread_([state = state_, label = label_] { state->run(label); }) {
    state_->thread = thread_.get_id();
}

DispatchQueue::~DispatchQueue() {
    stop();
}

void DispatchQueue::stop() {
    std::map<std::pair<double, uint64_t>, Work> dropped;
    {
        std::lock_guard guard(state_->lock);
        state_->stopping = true;
        dropped.swap(state_->pending);
    }
    state_->changed.notify_all();
    if (!thread_.joinable())
        return;
    if (isCurrent())
        thread_.detach(); // the thread holds the state and ends after this item
    else
        thread_.join();
    // Dropped items are released here, outside the lock: their captures may own other queues.
}

// Due now, not at time zero: an item already due (a timer's next run) must not be overtaken by every
// item added after it, or a busy queue would starve its timers.
void DispatchQueue::async(Work work) {
    asyncAt(monotonicNow(), std::move(work));
}

void DispatchQueue::asyncAfter(double seconds, Work work) {
    asyncAt(monotonicNow() + seconds, std::move(work));
}

void DispatchQueue::asyncAt(double deadline, Work work) {
    {
        std::lock_guard guard(state_->lock);
        if (state_->stopping)
            return;
        state_->pending.emplace(std::pair(deadline, state_->arrivals++), std::move(work));
    }
    state_->changed.notify_all();
}

void DispatchQueue::sync(const Work& work) {
    // Signalled when the item is released: after it ran, or when a stopping queue dropped it, so that a
    // sync() racing with stop() never waits for ever.
    struct Done {
        std::mutex lock;
        std::condition_variable changed;
        bool done = false; // guarded by lock
    };
    struct Release {
        explicit Release(std::shared_ptr<Done> done) : done(std::move(done)) {}
        Release(const Release&) = delete;
        std::shared_ptr<Done> done;
        ~Release() {
            std::lock_guard guard(done->lock);
            done->done = true;
            done->changed.notify_all();
        }
    };
    auto done = std::make_shared<Done>();
    async([&work, release = std::make_shared<Release>(done)] { work(); });
    std::unique_lock guard(done->lock);
    done->changed.wait(guard, [&] { return done->done; });
}

bool DispatchQueue::isCurrent() const {
    return std::this_thread::get_id() == state_->thread;
}

DispatchQueue& DispatchQueue::global() {
    static DispatchQueue* queue = new DispatchQueue("tavlo.global"); // never destroyed: used until exit
    return *queue;
}

} // namespace tavlo
