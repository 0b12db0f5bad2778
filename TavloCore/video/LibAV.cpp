#include "TavloCore/video/LibAV.h"

extern "C" {
#include <libavutil/log.h>
}

#include <mutex>

namespace tavlo::LibAV {

void quietLogging() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

} // namespace tavlo::LibAV
