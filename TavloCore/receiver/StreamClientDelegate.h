#pragma once

#include "TavloCore/Bytes.h"
#include "TavloCore/receiver/DecodeResult.h"
#include "TavloCore/receiver/StreamClient.h"

#include <cstdint>

namespace tavlo {

// What a stream client's owner implements. Every call comes on the client's worker thread. The client
// holds the delegate weakly and looks it up for every call: once it is gone, events are dropped and
// frames count as dropped (they are still acknowledged).
class StreamClientDelegate {
public:
    virtual ~StreamClientDelegate() = default;

    // A valid config record arrived; `parameterSets` is Annex B. Throwing ends the connection attempt.
    virtual void clientConfigure(int width, int height, int fps, ByteView parameterSets) = 0;

    // One Annex B access unit; rotation is 0, 90, 180 or 270 degrees clockwise. The result says whether a
    // picture was published and whether the phone must be asked for a key frame. Throwing ends the
    // connection attempt.
    virtual DecodeResult clientDecode(ByteView frame, int64_t pts, bool key, int rotation) = 0;

    virtual void clientEvent(const StreamClient::Event& event) = 0;

    // One Opus packet of 20 ms of the phone's microphone, captured at `captureUs` on the clock of the
    // frames' pts. Owners without sound leave it out and the packets go nowhere.
    virtual void clientAudio(int64_t captureUs, ByteView packet) {
        (void)captureUs;
        (void)packet;
    }
};

} // namespace tavlo
