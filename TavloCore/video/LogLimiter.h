#pragma once

#include <cstddef>

namespace tavlo {

// Decides which lines of a chatty source are shown: at most `burst` in every window of `window`
// seconds; the rest are counted, and the first line shown after them reports how many were held back.
// A hostile or broken stream can make a decoding library complain about every packet; the limit keeps
// that from flooding the program's output. Not locked: its owner serialises the calls.
class LogLimiter {
public:
    LogLimiter(size_t burst, double window) : burst_(burst), window_(window) {}

    struct Verdict {
        bool show;
        size_t suppressedBefore; // lines held back since the last one shown; only when `show`
    };

    Verdict admit(double now);

private:
    const size_t burst_;
    const double window_;
    double windowStart_ = -1;
    size_t shownInWindow_ = 0;
    size_t suppressed_ = 0;
};

} // namespace tavlo
