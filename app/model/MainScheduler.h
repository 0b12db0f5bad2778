#pragma once

#include "app/model/Scheduler.h"

#include <QObject>

namespace tavlo {

// Scheduler on the Qt event loop and the monotonic clock. Work scheduled through it ends with it.
class MainScheduler : public Scheduler {
public:
    double now() override;
    void after(double seconds, std::function<void()> work) override;
    void every(double seconds, std::function<void()> work) override;

private:
    QObject context_; // owns the timers; main thread
};

} // namespace tavlo
