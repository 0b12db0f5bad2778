#include "TavloCore/audio/AudioDecoder.h"

#include "TavloCore/audio/AudioError.h"
#include "TavloCore/audio/AudioFormat.h"

#include <opus/opus.h>

#include <algorithm>

namespace tavlo {

AudioDecoder::AudioDecoder() {
    int status = OPUS_OK;
    decoder_ = opus_decoder_create(AudioFormat::sampleRate, AudioFormat::channels, &status);
    if (!decoder_ || status != OPUS_OK)
        fail(AudioError::coderUnavailable);
}

AudioDecoder::~AudioDecoder() {
    opus_decoder_destroy(decoder_);
}

void AudioDecoder::conceal(std::vector<float>& out) {
    const size_t at = out.size();
    out.resize(at + AudioFormat::frameSamples);
    if (opus_decode_float(decoder_, nullptr, 0, out.data() + at, AudioFormat::frameSamples, 0) !=
        AudioFormat::frameSamples)
        std::fill(out.begin() + long(at), out.end(), 0.0f);
}

void AudioDecoder::decode(ByteView packet, int lost, std::vector<float>& out) {
    lost = std::clamp(lost, 0, maxLost);
    for (int i = 0; i + 1 < lost; ++i)
        conceal(out);
    const auto once = [&](int fec) {
        const size_t at = out.size();
        out.resize(at + AudioFormat::frameSamples);
        const int decoded = opus_decode_float(decoder_, packet.data(), opus_int32(packet.size()),
                                              out.data() + at, AudioFormat::frameSamples, fec);
        if (decoded != AudioFormat::frameSamples) {
            out.resize(at);
            conceal(out);
        }
    };
    if (lost > 0)
        once(1);
    once(0);
}

} // namespace tavlo
