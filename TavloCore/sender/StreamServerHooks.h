#pragma once

#include "TavloCore/sender/SessionFailure.h"
#include "TavloCore/sender/StreamStatus.h"

#include <cstdint>

namespace tavlo {

// What the stream server wants from its owner. The server holds the hooks weakly and skips a call when
// they are gone. Calls come from the server's accept, handshake and transport threads, its watchdog's
// queue and the thread calling offer, never under the server's lock.
class StreamServerHooks {
public:
    virtual ~StreamServerHooks() = default;

    // The encoder should make a key frame soon.
    virtual void requestKeyFrame() = 0;
    // The bitrate, in bits per second, the encoder should use from now on.
    virtual void setBitrate(int bitrate) = 0;
    // The state for the phone's screen, which words it.
    virtual void status(StreamStatus status) = 0;
    // Why a served connection ended with an error; also why a computer that spoke failed its handshake
    // while no other was being served.
    virtual void failed(const SessionFailure& failure) = 0;
    // Whether to serve a connection from this IPv4 address (host order); false closes it unserved.
    virtual bool accepts(uint32_t address) = 0;
    // The receipt for the frame with this pts was taken in; `window` frames may now await their
    // receipts. For an encoder outside this process that must not produce more than the server sends.
    virtual void acknowledged(int64_t pts, int window) {
        (void)pts;
        (void)window;
    }
};

} // namespace tavlo
