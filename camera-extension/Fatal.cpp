/*
 * Writes the message to standard error, flushes it and then aborts.
 */
#include "camera-extension/Fatal.h"

#include <cstdio>
#include <cstdlib>

namespace tavlo::Fatal {

void stop(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::fflush(stderr);
    std::abort();
}

} // namespace tavlo::Fatal
