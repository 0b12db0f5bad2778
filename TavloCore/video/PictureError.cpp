/*
 * Names a picture error as a string literal, with "unknown" for values outside the enumeration.
 */
#include "TavloCore/video/PictureError.h"

namespace tavlo {

const char* describe(PictureError error) {
    switch (error) {
    case PictureError::sizeOutOfRange:
        return "sizeOutOfRange";
    case PictureError::memoryUnavailable:
        return "memoryUnavailable";
    }
    return "unknown";
}

} // namespace tavlo
