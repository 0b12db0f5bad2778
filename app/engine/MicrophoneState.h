#pragma once

namespace tavlo {

// Where the phone's sound stands, as the engine reports it.
enum class MicrophoneState {
    silent,    // no sound from the phone (none connected, or it sends none): the node gives silence
    receiving, // the phone's sound goes into the microphone node
    noNode,    // the phone sends sound but the camera service has no microphone node to take it
};

const char* describe(MicrophoneState state);

} // namespace tavlo
