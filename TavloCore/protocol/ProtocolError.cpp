/*
 * Maps each protocol error to the text of its own enumerator name, as a string literal that the
 * caller never frees.
 */
#include "TavloCore/protocol/ProtocolError.h"

namespace tavlo {

const char* describe(ProtocolError error) {
    switch (error) {
    case ProtocolError::unsupportedClient:
        return "unsupportedClient";
    case ProtocolError::wrongKey:
        return "wrongKey";
    case ProtocolError::phoneNotVerified:
        return "phoneNotVerified";
    case ProtocolError::invalidRecord:
        return "invalidRecord";
    case ProtocolError::recordTooLarge:
        return "recordTooLarge";
    case ProtocolError::sessionExhausted:
        return "sessionExhausted";
    case ProtocolError::authenticationFailed:
        return "authenticationFailed";
    case ProtocolError::receiptMismatch:
        return "receiptMismatch";
    case ProtocolError::unsupportedFlags:
        return "unsupportedFlags";
    case ProtocolError::shortConfiguration:
        return "shortConfiguration";
    }
    // Reached only by a value that matches no enumerator, such as one cast from an integer; the
    // switch has no default, so compilers can warn when a new enumerator lacks a case.
    return "ProtocolError";
}

} // namespace tavlo
