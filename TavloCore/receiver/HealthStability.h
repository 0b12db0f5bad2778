#pragma once

#include <cstdint>
#include <mutex>

namespace tavlo {

// Steadies a stream's health level before it is shown: a worse level must be proposed without
// interruption for 2 s and a better one for 4 s; level 0 and urgent updates are shown at once.
// Times are milliseconds on a monotonic clock. Callers may hold their own lock while calling in; this
// class calls nothing while it holds its own.
class HealthStability {
public:
    static constexpr int64_t worseAfterMs = 2000;
    static constexpr int64_t betterAfterMs = 4000;

    // The level to show now.
    int update(int level, int64_t now, bool urgent);

    // Back to the fresh state: nothing shown, no candidate.
    void reset();

private:
    std::mutex lock_;
    int shown_ = 0;     // guarded by lock_: the level shown
    int candidate_ = 0; // guarded by lock_: a different level waiting to be shown
    int64_t since_ = 0; // guarded by lock_: when candidate_ was last set
};

} // namespace tavlo
