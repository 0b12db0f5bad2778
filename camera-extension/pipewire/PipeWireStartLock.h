#pragma once

#include <mutex>

namespace tavlo {

// Making a PipeWire context and connecting it read the user's entry with getpwuid, whose result lives
// in one buffer for the whole process: the camera's and the microphone's threads take turns through
// this lock. Held only around those calls, never around a callback.
std::mutex& pipeWireStartLock();

} // namespace tavlo
