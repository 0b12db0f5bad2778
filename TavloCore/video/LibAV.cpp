#include "TavloCore/video/LibAV.h"

#include "TavloCore/Clock.h"
#include "TavloCore/video/LogLimiter.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdio>
#include <mutex>

namespace tavlo::LibAV {

namespace {

std::mutex logLock;
LogLimiter limiter(logLinesPerWindow, logWindowSeconds); // guarded by logLock
int printPrefix = 1;                                     // guarded by logLock: av_log_format_line2's state

// The libraries' own lines, errors only, at most a few per window: a damaged stream makes the decoder
// complain about every packet.
void logLine(void* object, int level, const char* format, va_list arguments) {
    if (level > av_log_get_level())
        return;
    char line[1024];
    std::lock_guard guard(logLock);
    av_log_format_line2(object, level, format, arguments, line, sizeof line, &printPrefix);
    LogLimiter::Verdict verdict = limiter.admit(monotonicNow());
    if (!verdict.show)
        return;
    if (verdict.suppressedBefore > 0)
        std::fprintf(stderr, "libav: %zu more messages not shown\n", verdict.suppressedBefore);
    std::fputs(line, stderr);
}

} // namespace

void quietLogging() {
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_ERROR);
        av_log_set_callback(logLine);
    });
}

} // namespace tavlo::LibAV
