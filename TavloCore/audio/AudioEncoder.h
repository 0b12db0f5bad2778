#pragma once

#include "TavloCore/Bytes.h"

#include <memory>
#include <span>

struct OpusEncoder;

namespace tavlo {

// The phone's Opus encoder: speech-tuned, 48 kHz mono, one packet per 20 ms frame, with in-band
// forward error correction so that the computer can rebuild a lost packet from the next one.
class AudioEncoder {
public:
    static constexpr int bitrate = 32'000;
    static constexpr int expectedLossPercent = 10; // what the redundancy is sized for

    // Throws Error<AudioError> coderUnavailable.
    AudioEncoder();
    ~AudioEncoder();
    AudioEncoder(const AudioEncoder&) = delete;
    AudioEncoder& operator=(const AudioEncoder&) = delete;

    // One packet for exactly AudioFormat::frameSamples samples in [-1, 1]. Throws Error<AudioError>
    // wrongFrameSize or encodeFailed.
    Bytes encode(std::span<const float> frame);

private:
    OpusEncoder* encoder_;
};

} // namespace tavlo
