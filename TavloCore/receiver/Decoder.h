#pragma once

#include "TavloCore/Bytes.h"
#include "TavloCore/Error.h"
#include "TavloCore/receiver/DecodeResult.h"
#include "TavloCore/receiver/PictureRenderer.h"
#include "TavloCore/video/PixelBuffer.h"

#include <functional>
#include <memory>

namespace tavlo {

// Turns the received H.264 or VP8 stream into finished 1920 × 1080 planar 4:2:0 pictures for the virtual
// camera. Configured from the parameter sets of each config record (H.264; a VP8 stream carries
// everything in its key frames), it decodes one access unit or frame at a time,
// synchronously, with libavcodec (slice threads only and low delay, so no frame is ever held back), and
// renders every decoded picture upright, fitted and centred on black into a buffer of its own pool.
//
// Not internally locked: the owner serialises configure, decode and reset (the receiver engine holds
// its decoder lock around each call, and publish runs inside decode under that lock).
class Decoder {
public:
    enum class Failure {
        badParameterSets, // the parameter sets are missing or the codec does not accept them
        cannotStart,      // the codec could not be opened
    };

    enum class Codec {
        h264, // Annex B access units
        vp8,  // whole frames as RFC 6386 defines them
    };

    static constexpr int outputWidth = 1920;
    static constexpr int outputHeight = 1080;

    // Receives every finished picture and its time stamp in seconds, on the thread calling decode.
    using Publish = std::function<void(std::shared_ptr<PixelBuffer> picture, double seconds)>;

    // `decodeThreads` slice threads (0: as many as suit the cores this process may use).
    explicit Decoder(Publish publish, int decodeThreads = 0);
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Starts over from the Annex B parameter sets of a config record; the next frame used must be a key
    // frame. Throws Error<Failure>; afterwards the decoder is unconfigured and drops every frame.
    void configure(int fps, ByteView parameterSets);
    // Starts over for `codec`; VP8 takes no parameter sets (they are ignored).
    void configure(Codec codec, int fps, ByteView parameterSets = {});

    // Decodes one Annex B access unit (or VP8 frame) and publishes its picture; the result says what
    // came of it.
    DecodeResult decode(ByteView accessUnit, int64_t pts, bool key, int rotation);

    // Ends the current session: unconfigured, waiting for a key frame.
    void reset();

    bool configured() const { return session_ != nullptr; }
    Codec codec() const { return codec_; }
    bool waitingForKey() const { return waitingForKey_; }
    // The slice threads each session's codec is opened with, and the scaler's threads.
    int decodeThreads() const { return decodeThreads_; }
    int scaleThreads() const { return renderer_.scaleThreads(); }

private:
    struct Session;

    std::unique_ptr<Session> session_; // the open codec with its reused packet and picture
    bool waitingForKey_ = true;
    Codec codec_ = Codec::h264;
    PictureRenderer renderer_;
    int fps_ = 30;
    int decodeThreads_;
    Publish publish_;
};

const char* describe(Decoder::Failure failure);
const char* describe(Decoder::Codec codec);

} // namespace tavlo
