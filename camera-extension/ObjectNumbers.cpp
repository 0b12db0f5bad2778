/*
 * Counts up atomically from 2, whichever thread asks.
 */
#include "camera-extension/ObjectNumbers.h"

#include <atomic>

namespace tavlo::ObjectNumbers {

uint32_t next() {
    static std::atomic<uint32_t> number{2};
    return number++;
}

} // namespace tavlo::ObjectNumbers
