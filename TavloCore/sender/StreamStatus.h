#pragma once

namespace tavlo {

// The stream server's state as the phone's screen tells it; the phone words it in one place.
enum class StreamStatus {
    ready,         // the accept loop started
    cannotOpen,    // the listener could not be opened, or failed while the server ran
    paired,        // a computer passed the handshake; no video acknowledged yet
    sending,       // the first receipt of the session arrived
    noVideo,       // the session ended: no frame acknowledged for too long
    timedOut,      // the session ended after a receipt deadline passed or a socket time-out
    interrupted,   // the session ended with another error after the handshake
    pairingFailed, // a computer that spoke failed its handshake
};

// The case name, for diagnostics and test output.
const char* describe(StreamStatus status);

} // namespace tavlo
