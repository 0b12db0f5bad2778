#pragma once

#include "TavloCore/Error.h"

namespace tavlo {

// Why sound could not be coded. The frame path of the receiver conceals a packet it cannot decode
// rather than fail; the phone stops sending sound on these.
enum class AudioError {
    coderUnavailable, // libopus refused to make an encoder or decoder with our settings
    encodeFailed,     // libopus refused a frame
    wrongFrameSize,   // a frame of another length than 20 ms
};

const char* describe(AudioError error);

} // namespace tavlo
