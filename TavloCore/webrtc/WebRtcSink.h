#pragma once

#include "TavloCore/Bytes.h"
#include "TavloCore/receiver/Decoder.h"

#include <cstdint>

namespace tavlo {

// Where a WebRTC ingest hands what it receives: the receiver path implements it and decodes each frame
// through its Decoder, so that a browser's track reaches health and the camera the way a phone's does.
// Called on GStreamer's streaming thread of the track, one call at a time, never under the ingest's
// locks; an implementation must not block for long (the jitter buffer behind it keeps filling).
class WebRtcSink {
public:
    virtual ~WebRtcSink() = default;

    // One encoded frame: an H.264 access unit in Annex B (parameter sets in front of each key frame) or
    // a VP8 frame; `pts` in microseconds; `key` when decoding can start at it.
    virtual void received(Decoder::Codec codec, ByteView frame, int64_t pts, bool key) = 0;

    // The connection is gone (ICE failed or the pipeline stopped with an error): no more frames come.
    virtual void ended() = 0;
};

} // namespace tavlo
