#include "TavloCore/sender/RateControl.h"

#include <algorithm>

namespace tavlo {

namespace {

constexpr int minimumFloor = 800'000;

int floorFor(int ceiling, bool detailMode) {
    if (!detailMode)
        return ceiling < 4'800'000 ? minimumFloor : ceiling / 6;
    const int x = int(ceiling * 0.6);
    return std::min(ceiling, std::max(x, minimumFloor));
}

int scaled(int bitrate, double factor) {
    return int(bitrate * factor);
}

} // namespace

RateControl::RateControl(int ceiling, bool detailMode)
    : ceiling_(ceiling), floor_(floorFor(ceiling, detailMode)), detailMode_(detailMode), current_(ceiling) {}

int RateControl::step(double sampleMs, int64_t nowMs) {
    averageMs_ = averageMs_ == 0 ? sampleMs : 0.2 * sampleMs + 0.8 * averageMs_;
    const int64_t waited = nowMs - lastChange_;
    // Between the two thresholds the bitrate holds; a change restarts the wait in both directions.
    if (detailMode_) {
        if (averageMs_ > 30 && waited >= 600) {
            current_ = std::max(scaled(current_, 0.9), floor_);
            lastChange_ = nowMs;
        } else if (averageMs_ < 20 && waited >= 2000) {
            current_ = std::min(scaled(current_, 1.1), ceiling_);
            lastChange_ = nowMs;
        }
    } else {
        if (averageMs_ > 24 && waited >= 400) {
            current_ = std::max(scaled(current_, 0.8), floor_);
            lastChange_ = nowMs;
        } else if (averageMs_ < 14 && waited >= 3000) {
            current_ = std::min(scaled(current_, 1.08), ceiling_);
            lastChange_ = nowMs;
        }
    }
    return current_;
}

int RateControl::receipt(double elapsedMs, int64_t processingUs, bool timingValid, int64_t nowMs,
                         double unqueuedMs) {
    std::lock_guard guard(lock_);
    const bool timed = timingValid && processingUs >= 0;
    const double processingMs = timed ? double(processingUs) / 1000 : 0;
    // Detail mode judges the transfer alone, so it needs the computer's own processing time.
    if (detailMode_ && (!timed || processingMs > elapsedMs))
        return current_;
    // A processing time longer than the whole round trip cannot be right: judge the round trip then.
    const double linkMs = processingMs > elapsedMs ? elapsedMs : elapsedMs - processingMs;
    return step(std::max(linkMs - unqueuedMs, 0.0), nowMs);
}

int RateControl::congestion(int64_t nowMs) {
    std::lock_guard guard(lock_);
    current_ = std::max(scaled(current_, 0.7), floor_);
    lastChange_ = nowMs;
    return current_;
}

int RateControl::bitrate() const {
    std::lock_guard guard(lock_);
    return current_;
}

bool RateControl::constrained() const {
    std::lock_guard guard(lock_);
    return detailMode_ && current_ == floor_;
}

} // namespace tavlo
