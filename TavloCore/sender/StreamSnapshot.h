#pragma once

#include "TavloCore/receiver/HealthAdvice.h"

namespace tavlo {

// What the stream server shows on the phone's screen: whether a computer is served, the delivered
// rates of the last metering window, the health level (0...3) and its advice.
struct StreamSnapshot {
    bool connected = false;
    bool measured = false; // at least one metering window completed in this session
    double sendingMbps = 0;
    double deliveredFps = 0;
    int health = 0;
    HealthAdvice advice = HealthAdvice::waiting;
    int receipts = 0;

    bool operator==(const StreamSnapshot&) const = default;
};

} // namespace tavlo
