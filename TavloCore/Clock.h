#pragma once

namespace tavlo {

// Seconds since boot on the monotonic clock; every deadline and rate uses it.
double monotonicNow();

// Seconds since the Unix epoch on the wall clock, for the few values that are dates.
double wallClockNow();

} // namespace tavlo
