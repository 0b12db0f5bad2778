#pragma once

#include "TavloCore/Error.h"

namespace tavlo {

// The stream protocol's errors.
enum class ProtocolError {
    unsupportedClient,    // the hello did not start with the protocol tag
    wrongKey,             // the other side's proof of the token is wrong
    phoneNotVerified,     // the phone's proof is wrong: not the phone we paired with
    invalidRecord,        // a record length or size outside its limits
    recordTooLarge,       // payload too large to seal
    sessionExhausted,     // a 64-bit record counter is used up
    authenticationFailed, // a record does not verify
    receiptMismatch,      // an ack does not match the oldest unacknowledged frame
    unsupportedFlags,     // reserved; raised by nothing
    shortConfiguration,   // a config record is short or invalid, or a frame came before any config
};

const char* describe(ProtocolError error);

} // namespace tavlo
