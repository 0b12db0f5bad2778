#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <mutex>

namespace tavlo {

// Moves work from any thread onto the thread of a QObject (the main thread, for the model). Callers
// hold it weakly: once its owner closes it, or it is gone, work is dropped instead of reaching a
// destroyed object.
class MainQueue {
public:
    explicit MainQueue(QObject* context) : context_(context) {}

    // Runs `work` later on the context's thread, unless the queue has been closed by then.
    void async(std::function<void()> work);

    // Stops all further work; waits for a post under way. Called by the owner before it goes away.
    void close();

    // `work` posted through a weak reference to `queue`: what engine callbacks capture.
    static void post(const std::weak_ptr<MainQueue>& queue, std::function<void()> work);

private:
    std::mutex lock_;
    QObject* context_; // guarded by lock_; null once closed
};

} // namespace tavlo
