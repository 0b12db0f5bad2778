/*
 * Returns the version string fixed at compile time by TAVLO_BUILD_VERSION.
 */
#include "camera-extension/interface/BuildVersion.h"

namespace tavlo::BuildVersion {

const char* current() {
    return TAVLO_BUILD_VERSION;
}

} // namespace tavlo::BuildVersion
