#pragma once

#include "TavloCore/receiver/HealthAdvice.h"

#include <cstdint>

namespace tavlo {

// Both ends judge a stream on one scale: 0 no judgement (not connected, or too little data), 1 healthy,
// 2 degraded, 3 bad. These are the phone's judgement from its receipts and the advice it shows for it.
//
// The frame period is 1000 / max(target, 1) ms, while comparisons with a fraction of the frame rate
// use the target as given. A negative fps means the rate has not been measured yet.
namespace StreamHealth {

int level(bool connected, int64_t ageMs, bool limited, double fps, int target, double transferMs,
          double processingMs);

HealthAdvice advice(int level, double processingMs, double transferMs, double fps, int target, int width);

} // namespace StreamHealth

} // namespace tavlo
