#include "TavloCore/audio/AudioError.h"

namespace tavlo {

const char* describe(AudioError error) {
    switch (error) {
    case AudioError::coderUnavailable:
        return "The Opus coder could not be made";
    case AudioError::encodeFailed:
        return "The Opus encoder refused a frame";
    case AudioError::wrongFrameSize:
        return "An audio frame is not 20 ms long";
    }
    return "Audio error";
}

} // namespace tavlo
