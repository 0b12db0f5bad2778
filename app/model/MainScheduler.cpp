/*
 * Turns delays in seconds into Qt timers tied to one context object, so work still pending is
 * dropped when that object is destroyed.
 */
#include "app/model/MainScheduler.h"

#include "TavloCore/Clock.h"

#include <QTimer>
#include <cmath>

namespace tavlo {

double MainScheduler::now() {
    return monotonicNow();
}

void MainScheduler::after(double seconds, std::function<void()> work) {
    QTimer::singleShot(int(std::lround(seconds * 1000)), Qt::PreciseTimer, &context_, std::move(work));
}

void MainScheduler::every(double seconds, std::function<void()> work) {
    auto* timer = new QTimer(&context_);
    // Very coarse timers keep only whole-second accuracy, which suits periods of seconds, not
    // fractions.
    timer->setTimerType(Qt::VeryCoarseTimer);
    timer->setInterval(int(std::lround(seconds * 1000)));
    QObject::connect(timer, &QTimer::timeout, &context_, std::move(work));
    timer->start();
}

} // namespace tavlo
