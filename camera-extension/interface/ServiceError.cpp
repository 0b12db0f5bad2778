/*
 * Gives each service failure its enumerator's name as a string literal, with "unknown" for any
 * other value.
 */
#include "camera-extension/interface/ServiceError.h"

namespace tavlo {

const char* describe(ServiceError error) {
    switch (error) {
    case ServiceError::outOfResources:
        return "outOfResources";
    case ServiceError::unsupportedSize:
        return "unsupportedSize";
    case ServiceError::cannotConvert:
        return "cannotConvert";
    }
    return "unknown";
}

} // namespace tavlo
