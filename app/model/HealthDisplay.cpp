#include "app/model/HealthDisplay.h"

namespace tavlo {

namespace {

HealthDisplay::Problem problemOf(std::string_view reason) {
    if (reason == "decode")
        return HealthDisplay::Problem::decoding;
    if (reason == "transfer" || reason == "delivery")
        return HealthDisplay::Problem::delay;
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

void HealthDisplay::measured(int level, std::string_view reason) {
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
