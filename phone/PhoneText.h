#pragma once

#include "TavloCore/sender/StreamStatus.h"

namespace tavlo {

// The one place the phone words the stream server's states for the person at the phone.
namespace PhoneText {

// The status line for `status`.
const char* status(StreamStatus status);

} // namespace PhoneText

} // namespace tavlo
