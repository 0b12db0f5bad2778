#pragma once

#include <cstdint>

namespace tavlo {

// Paces a source that could deliver faster than real time (a file, the test pattern): frames fall due
// on a fixed grid from the first one, and a source that fell behind skips ahead rather than bursting.
class FramePacer {
public:
    explicit FramePacer(int fps) : fps_(fps) {}

    // Sleeps until the next frame is due; returns its index on the grid.
    int64_t waitForNext();

    int fps() const { return fps_; }

private:
    int fps_;
    int64_t index_ = 0;
    double start_ = 0; // monotonic time of frame 0
};

} // namespace tavlo
