#include "app/model/MainQueue.h"

#include <QMetaObject>

namespace tavlo {

void MainQueue::async(std::function<void()> work) {
    std::lock_guard guard(lock_);
    if (!context_)
        return;
    // Posting only queues an event; the work itself runs later on the context's thread, without this
    // lock. Qt drops events still queued for an object when it is destroyed.
    QMetaObject::invokeMethod(context_, std::move(work), Qt::QueuedConnection);
}

void MainQueue::close() {
    std::lock_guard guard(lock_);
    context_ = nullptr;
}

void MainQueue::post(const std::weak_ptr<MainQueue>& queue, std::function<void()> work) {
    if (auto strong = queue.lock())
        strong->async(std::move(work));
}

} // namespace tavlo
