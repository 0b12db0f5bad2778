#include "TavloCore/receiver/ReceiverHealth.h"

#include <algorithm>

namespace tavlo {

ReceiverHealth ReceiverHealth::measure(double decodedFps, double transferMs, double decodeMs, int targetFps) {
    const double frameMs = 1000.0 / std::max(targetFps, 1);
    if (decodeMs > 1.25 * frameMs)
        return {3, "decode"};
    if (transferMs > 80)
        return {3, "transfer"};
    if (decodedFps < 0.65 * targetFps)
        return {3, "delivery"};
    if (decodeMs > 0.8 * frameMs)
        return {2, "decode"};
    if (transferMs > 40)
        return {2, "transfer"};
    if (decodedFps < 0.85 * targetFps)
        return {2, "delivery"};
    return {1, "none"};
}

} // namespace tavlo
