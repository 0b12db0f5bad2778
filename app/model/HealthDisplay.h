#pragma once

#include "TavloCore/receiver/HealthReason.h"

namespace tavlo {

// The one health state the window shows: the steadied level the stream client reports, with the
// problem that made it worse. The client's level is steadied but its reason is the raw reason of the
// latest two seconds, so the two can disagree; here the problem only counts while the level says
// there is one, and a problem seen just before the level rose is kept for it. Colour, sentence and
// meter all read this one value. Main thread.
class HealthDisplay {
public:
    enum class Problem { none, decoding, delay };

    // No judgement: not streaming.
    void reset();
    // Video started: healthy until measured.
    void healthy();
    // A measurement: the steadied level and this window's raw reason.
    void measured(int level, HealthReason reason);

    int level() const { return level_; }
    // What the sentence is about: none while the level is 1 or less.
    Problem problem() const;

private:
    int level_ = 0;
    Problem seen_ = Problem::none; // the latest raw problem of this degraded stretch
};

} // namespace tavlo
