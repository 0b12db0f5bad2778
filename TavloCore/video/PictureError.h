#pragma once

#include "TavloCore/Error.h"

namespace tavlo {

// Why a picture could not be made. A frame path drops the frame either way; a caller that chose the
// size learns that asking again with the same one cannot help.
enum class PictureError {
    sizeOutOfRange,    // a side below 1 or above the largest a picture may have
    memoryUnavailable, // the memory (or shared-memory file) could not be made or mapped
};

const char* describe(PictureError error);

} // namespace tavlo
