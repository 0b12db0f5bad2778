/*
 * Turns each failure of the object interface into its enumerator's name as a string literal, with
 * "unknown" for a value outside the enumeration.
 */
#include "camera-extension/interface/ObjectError.h"

namespace tavlo {

const char* describe(ObjectError error) {
    switch (error) {
    case ObjectError::unavailable:
        return "unavailable";
    case ObjectError::closed:
        return "closed";
    case ObjectError::timedOut:
        return "timedOut";
    case ObjectError::refused:
        return "refused";
    case ObjectError::malformed:
        return "malformed";
    }
    return "unknown";
}

} // namespace tavlo
