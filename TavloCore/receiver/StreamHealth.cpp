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

std::string advice(int level, double processingMs, double transferMs, double fps, int target, int width) {
    const double period = frameMs(target);
    if (level == 0)
        return "Waiting for your computer";
    if (level == 1)
        return "Connection is healthy";
    if (processingMs > period && width >= 3840)
        return "Computer is decoding slowly. Try Automatic (1080p).";
    if (processingMs > period)
        return "Computer is decoding slowly. Close busy apps on the computer.";
    if (fps >= 0 && fps < 0.85 * target && transferMs < period)
        return "Phone is sending fewer frames. Keep it cool and close other camera apps.";
    if (level == 3 && width >= 3840)
        return "Connection is struggling. Try Automatic (1080p) or USB.";
    return "Video is delayed. Move closer to Wi-Fi or try USB.";
}

} // namespace tavlo::StreamHealth
