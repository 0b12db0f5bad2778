/*
 * Maps each stream state to its enumerator's name, returned as a string literal that the caller
 * must not free.
 */
#include "TavloCore/sender/StreamStatus.h"

namespace tavlo {

const char* describe(StreamStatus status) {
    switch (status) {
    case StreamStatus::ready:
        return "ready";
    case StreamStatus::cannotOpen:
        return "cannotOpen";
    case StreamStatus::paired:
        return "paired";
    case StreamStatus::sending:
        return "sending";
    case StreamStatus::noVideo:
        return "noVideo";
    case StreamStatus::timedOut:
        return "timedOut";
    case StreamStatus::interrupted:
        return "interrupted";
    case StreamStatus::pairingFailed:
        return "pairingFailed";
    }
    // Reached only by a value outside the enumerators, since every listed case returns.
    return "StreamStatus";
}

} // namespace tavlo
