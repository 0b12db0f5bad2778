/*
 * Keeps one process-wide mutex, built on first use, which C++ makes thread-safe.
 */
#include "camera-extension/pipewire/PipeWireStartLock.h"

namespace tavlo {

std::mutex& pipeWireStartLock() {
    static std::mutex lock;
    return lock;
}

} // namespace tavlo
