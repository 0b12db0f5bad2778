#pragma once

#include "TavloCore/Error.h"

namespace tavlo {

// What the camera service could not make for itself (its clients' failures are ObjectError). The part
// that asked goes on without it: a frame is dropped, a request refused, a device left unused.
enum class ServiceError {
    outOfResources,  // memory, shared memory or a descriptor could not be made
    unsupportedSize, // a picture size or queue capacity the part does not take
    cannotConvert,   // libswscale offers no conversion for this size and layout
};

const char* describe(ServiceError error);

} // namespace tavlo
