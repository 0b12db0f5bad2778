#pragma once

#include "TavloCore/receiver/HealthReason.h"

namespace tavlo {

// The computer's judgement of what it receives and decodes, with the dominant problem.
struct ReceiverHealth {
    int level = 0;
    HealthReason reason = HealthReason::none;

    bool operator==(const ReceiverHealth&) const = default;

    static ReceiverHealth measure(double decodedFps, double transferMs, double decodeMs, int targetFps);
};

} // namespace tavlo
