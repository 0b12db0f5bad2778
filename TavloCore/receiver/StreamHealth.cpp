/*
 * Grades a stream from the figures passed in and picks the advice that goes with a grade. Both
 * functions return at the first test that matches, so the order of the tests is their precedence.
 */
#include "TavloCore/receiver/StreamHealth.h"

#include <algorithm>

namespace tavlo::StreamHealth {

namespace {
double frameMs(int target) {
    return 1000.0 / std::max(target, 1);
}
} // namespace

int level(bool connected, int64_t ageMs, bool limited, double fps, int target, double transferMs,
          double processingMs) {
    if (!connected)
        return 0;
    const double period = frameMs(target);
    // At 30 fps, under 18 frames/s is bad and under 25.5 degraded; transfer or processing is bad
    // above 66.7 ms and degraded above 33.3 ms.
    if (ageMs > 700 || limited || (fps >= 0 && fps < 0.6 * target))
        return 3;
    if (transferMs > 2 * period || processingMs > 2 * period)
        return 3;
    if (ageMs > 250)
        return 2;
    if ((fps >= 0 && fps < 0.85 * target) || transferMs > period || processingMs > period)
        return 2;
    return 1;
}

HealthAdvice advice(int level, double processingMs, double transferMs, double fps, int target, int width) {
    const double period = frameMs(target);
    if (level == 0)
        return HealthAdvice::waiting;
    if (level == 1)
        return HealthAdvice::healthy;
    if (processingMs > period && width >= 3840)
        return HealthAdvice::decodingSlowlyAt4K;
    if (processingMs > period)
        return HealthAdvice::decodingSlowly;
    // A low rate is put down to the sender only when transfer takes less than a period.
    if (fps >= 0 && fps < 0.85 * target && transferMs < period)
        return HealthAdvice::sendingFewerFrames;
    if (level == 3 && width >= 3840)
        return HealthAdvice::strugglingAt4K;
    return HealthAdvice::delayed;
}

} // namespace tavlo::StreamHealth
