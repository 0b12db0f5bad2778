/*
 * Turns each WebPhoneError into the fixed English phrase used in the gateway's log lines. The
 * results are string literals, so callers may keep the pointer and never free it.
 */
#include "app/webphone/WebPhoneError.h"

namespace tavlo {

const char* describe(WebPhoneError error) {
    // Without a default case, a compiler can warn when an enumerator is added but not described
    // here; the line after the switch serves values outside the enumeration.
    switch (error) {
    case WebPhoneError::tlsFailed:
        return "TLS failed";
    case WebPhoneError::closed:
        return "the browser closed the connection";
    case WebPhoneError::timedOut:
        return "the browser did not answer in time";
    case WebPhoneError::badRequest:
        return "malformed HTTP request";
    case WebPhoneError::messageTooLarge:
        return "WebSocket message too large";
    case WebPhoneError::badMessage:
        return "malformed WebSocket message";
    case WebPhoneError::wrongProof:
        return "wrong proof";
    case WebPhoneError::expiredSecret:
        return "proof with an expired code";
    case WebPhoneError::replayedChallenge:
        return "second proof for one challenge";
    case WebPhoneError::notAnnexB:
        return "access unit is not H.264 Annex B";
    case WebPhoneError::tooManyBrowsers:
        return "too many browsers at once";
    case WebPhoneError::notReady:
        return "the saved phones are not read yet";
    }
    return "unknown web phone error";
}

} // namespace tavlo
