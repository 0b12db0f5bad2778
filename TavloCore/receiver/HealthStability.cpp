#include "TavloCore/receiver/HealthStability.h"

namespace tavlo {

int HealthStability::update(int level, int64_t now, bool urgent) {
    std::lock_guard guard(lock_);
    if (level == 0 || urgent || shown_ == 0 || level == shown_) {
        shown_ = candidate_ = level;
        since_ = now;
        return level;
    }
    // Any interruption, a third level or the shown one proposed again, restarts the count.
    if (level != candidate_) {
        candidate_ = level;
        since_ = now;
    }
    const int64_t held = now - since_;
    if (held < (level > shown_ ? worseAfterMs : betterAfterMs))
        return shown_;
    shown_ = candidate_ = level;
    since_ = now;
    return level;
}

void HealthStability::reset() {
    std::lock_guard guard(lock_);
    shown_ = candidate_ = 0;
    since_ = 0;
}

} // namespace tavlo
