#pragma once

#include <cstdint>

namespace tavlo {

// When each frame passes each stage of its way, for the latency bench to lay the stages of one frame
// side by side across the processes it runs. Off unless TAVLO_STAGE_TRACE names a folder; then every
// process appends "<stage> <key> <nanoseconds>" lines to <folder>/<program>-<pid>.trace, the time on
// CLOCK_MONOTONIC, which all processes of one machine share. The key is the frame's presentation time
// in microseconds, or its time strip's value where only the pixels carry the frame's identity.
class StageTrace {
public:
    // Whether marks are written; a mark when they are not costs this test alone.
    static bool enabled();

    // `stage` reached now, or at `monotonicNs`, by the frame `key`.
    static void mark(const char* stage, int64_t key);
    static void mark(const char* stage, int64_t key, int64_t monotonicNs);

    // The time strip's value for a capture at `wallSeconds`, in its units of 100 µs.
    static int64_t stripKey(double wallSeconds);
};

} // namespace tavlo
