#pragma once

#include "TavloCore/Error.h"

namespace tavlo {

// Failures of the camera's object interface.
enum class ObjectError {
    unavailable, // no camera service listens (not running, no runtime directory)
    closed,      // the other end went away, or refused us
    timedOut,    // the service did not answer in time
    refused,     // the service answered that it could not do it
    malformed,   // a message that is not one of ours, or a descriptor that cannot be used
};

const char* describe(ObjectError error);

} // namespace tavlo
