/*
 * Joins a finding and its fix, if any, into one text.
 */
#include "app/check/SetupFinding.h"

namespace tavlo {

std::string SetupFinding::sentence() const {
    if (fix.empty())
        return what;
    return what + " Fix: " + fix;
}

} // namespace tavlo
