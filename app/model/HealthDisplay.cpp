#include "app/model/HealthDisplay.h"

namespace tavlo {

namespace {

HealthDisplay::Problem problemOf(HealthReason reason) {
    switch (reason) {
    case HealthReason::decode:
        return HealthDisplay::Problem::decoding;
    case HealthReason::transfer:
    case HealthReason::delivery:
        return HealthDisplay::Problem::delay;
    case HealthReason::none:
        break;
    }
    return HealthDisplay::Problem::none;
}

} // namespace

void HealthDisplay::reset() {
    level_ = 0;
    seen_ = Problem::none;
}

void HealthDisplay::healthy() {
    level_ = 1;
    seen_ = Problem::none;
}

void HealthDisplay::measured(int level, HealthReason reason) {
    level_ = level;
    Problem raw = problemOf(reason);
    if (raw != Problem::none)
        seen_ = raw;
    else if (level <= 1)
        seen_ = Problem::none; // healthy and steady again: the stretch is over
}

HealthDisplay::Problem HealthDisplay::problem() const {
    if (level_ <= 1)
        return Problem::none;
    // Worse than healthy with no problem seen yet in this stretch: frames are late or missing.
    return seen_ == Problem::none ? Problem::delay : seen_;
}

} // namespace tavlo
