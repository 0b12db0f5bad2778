/*
 * Grades a stream by holding three measurements against fixed limits, the level 3 limits before
 * the level 2 ones, so the first match also names the reason.
 */
#include "TavloCore/receiver/ReceiverHealth.h"

#include <algorithm>

namespace tavlo {

ReceiverHealth ReceiverHealth::measure(double decodedFps, double transferMs, double decodeMs, int targetFps) {
    const double frameMs = 1000.0 / std::max(targetFps, 1);
    // At 30 fps a frame lasts 33.3 ms, so decoding above 41.7 ms is level 3.
    if (decodeMs > 1.25 * frameMs)
        return {3, HealthReason::decode};
    if (transferMs > 80)
        return {3, HealthReason::transfer};
    if (decodedFps < 0.65 * targetFps)
        return {3, HealthReason::delivery};
    if (decodeMs > 0.8 * frameMs)
        return {2, HealthReason::decode};
    if (transferMs > 40)
        return {2, HealthReason::transfer};
    if (decodedFps < 0.85 * targetFps)
        return {2, HealthReason::delivery};
    return {1, HealthReason::none};
}

} // namespace tavlo
