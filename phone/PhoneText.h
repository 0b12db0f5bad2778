#pragma once

#include "TavloCore/sender/PhoneResponder.h"
#include "TavloCore/sender/StreamStatus.h"

namespace tavlo {

// The one place the phone words the stream server's and the responder's states for the person at the
// phone.
namespace PhoneText {

// The status line for `status`.
const char* status(StreamStatus status);
// The status line for the discovery responder's `status`.
const char* status(PhoneResponder::Status status);

} // namespace PhoneText

} // namespace tavlo
