/*
 * Gives each health reason its fixed lower-case word; a value outside the enum reads as "none"
 * too.
 */
#include "TavloCore/receiver/HealthReason.h"

namespace tavlo {

const char* describe(HealthReason reason) {
    switch (reason) {
    case HealthReason::none:
        return "none";
    case HealthReason::decode:
        return "decode";
    case HealthReason::transfer:
        return "transfer";
    case HealthReason::delivery:
        return "delivery";
    }
    return "none";
}

} // namespace tavlo
