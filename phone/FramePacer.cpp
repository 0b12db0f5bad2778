#include "phone/FramePacer.h"

#include "TavloCore/Clock.h"

#include <chrono>
#include <thread>

namespace tavlo {

int64_t FramePacer::waitForNext() {
    double now = monotonicNow();
    if (index_ == 0)
        start_ = now;
    double due = start_ + double(index_) / fps_;
    if (due > now)
        std::this_thread::sleep_for(std::chrono::duration<double>(due - now));
    else if (now - due > 1.0 / fps_)
        index_ = int64_t((now - start_) * fps_); // more than a frame late: skip the missed ones
    return index_++;
}

} // namespace tavlo
