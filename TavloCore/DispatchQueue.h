#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace tavlo {

// A serial queue: one named thread runs the queue's work items one at a time, in the order they fall
// due (then in the order they were added). Times are monotonic seconds.
//
// stop() (and destroying the queue) drops what is still pending, refuses new work and waits for the
// running item to finish, so work never outlives the queue's owner. Called from its own thread it
// cannot wait: the thread then ends on its own after the running item.
class DispatchQueue {
public:
    using Work = std::function<void()>;

    explicit DispatchQueue(std::string label);
    ~DispatchQueue();
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    void async(Work work);
    void asyncAfter(double seconds, Work work);
    // Runs `at` on the monotonic clock, or at once when that has passed.
    void asyncAt(double deadline, Work work);

    // Runs `work` on the queue and waits for it. Never call it from the queue itself. After stop() it
    // returns at once without running it.
    void sync(const Work& work);

    // Ends the queue's thread as described above. A second call does nothing.
    void stop();

    bool isCurrent() const;
    const std::string& label() const { return label_; }

    // A process-wide queue for short background work that needs no queue of its own.
    static DispatchQueue& global();

    struct State;

private:
    std::string label_;
    std::shared_ptr<State> state_;
    std::thread thread_; // owner's thread only
};

} // namespace tavlo
