#pragma once

#include "TavloCore/Bytes.h"

#include <vector>

struct OpusDecoder;

namespace tavlo {

// The computer's Opus decoder. Packets that never came are filled in: the last one before a packet
// that arrived is rebuilt from that packet's redundancy, any earlier ones are concealed. A packet that
// does not decode is concealed too, so the sound goes on at its pace whatever arrives.
class AudioDecoder {
public:
    // Throws Error<AudioError> coderUnavailable.
    AudioDecoder();
    ~AudioDecoder();
    AudioDecoder(const AudioDecoder&) = delete;
    AudioDecoder& operator=(const AudioDecoder&) = delete;

    // The samples of the `lost` frames missing before `packet`, then of `packet` itself: always
    // (lost + 1) * AudioFormat::frameSamples samples, appended to `out`.
    void decode(ByteView packet, int lost, std::vector<float>& out);

    // The longest gap filled in; a longer one is cut to this (beyond it a concealment is silence).
    static constexpr int maxLost = 25; // half a second

private:
    void conceal(std::vector<float>& out);

    OpusDecoder* decoder_;
};

} // namespace tavlo
