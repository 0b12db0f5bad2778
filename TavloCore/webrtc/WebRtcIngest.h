#pragma once

#include "TavloCore/receiver/Decoder.h"
#include "TavloCore/webrtc/WebRtcSink.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace tavlo {

// Receives one browser's camera as a WebRTC video track. Given the browser's SDP offer (as a WHIP
// endpoint gets it), it builds a receive-only webrtcbin, answers with H.264 where the offer has a kind
// the decoder takes (constrained baseline or main, packetization-mode 1) and VP8 otherwise, with
// transport-wide congestion feedback, NACK and RTX where offered, and hands every received frame to the
// sink. The answer carries this side's ICE candidates, so no trickling is needed.
//
// GStreamer runs on its own threads and a GLib main loop on a named thread of this ingest; answer and
// requestKeyFrame may be called from any thread, answer once per ingest.
class WebRtcIngest {
public:
    enum class Failure {
        malformedOffer,   // the offer is no SDP
        noVideo,          // the offer has no video media
        unsupportedCodec, // its video offers neither usable H.264 nor VP8
        cannotStart,      // GStreamer could not build, negotiate or gather in time
    };

    // At most one key-frame request a second reaches the browser: each makes it send a large frame,
    // and until it arrives the decoder conceals the loss.
    static constexpr double keyFrameRequestInterval = 1.0;
    // What Chromium starts its encoder at, in kbit/s, instead of its low default: a LAN carries it.
    static constexpr int startBitrate = 2500;

    explicit WebRtcIngest(WebRtcSink& sink);
    ~WebRtcIngest();
    WebRtcIngest(const WebRtcIngest&) = delete;
    WebRtcIngest& operator=(const WebRtcIngest&) = delete;

    // The SDP answer to `offer`, once this side's candidates are gathered. Throws Error<Failure>.
    std::string answer(const std::string& offer);

    // The codec the answer chose; H.264 before answer.
    Decoder::Codec codec() const { return codec_; }

    // Asks the browser for a key frame (a PLI or FIR), unless one was asked for within the last
    // keyFrameRequestInterval. True when a request went out.
    bool requestKeyFrame();

private:
    struct Pipeline;

    WebRtcSink& sink_;
    Decoder::Codec codec_ = Decoder::Codec::h264; // set by answer before any frame arrives
    std::unique_ptr<Pipeline> pipeline_;          // GStreamer's objects and the loop
    std::thread loopThread_;
    std::atomic<int64_t> lastKeyFrameRequest_{-1}; // steady-clock nanoseconds; -1: none yet
};

const char* describe(WebRtcIngest::Failure failure);

} // namespace tavlo
