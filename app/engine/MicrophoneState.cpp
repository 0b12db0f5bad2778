/*
 * Maps a microphone state to fixed text equal to its enumerator's name; other values give
 * "unknown".
 */
#include "app/engine/MicrophoneState.h"

namespace tavlo {

const char* describe(MicrophoneState state) {
    switch (state) {
    case MicrophoneState::silent:
        return "silent";
    case MicrophoneState::receiving:
        return "receiving";
    case MicrophoneState::noNode:
        return "noNode";
    }
    return "unknown";
}

} // namespace tavlo
