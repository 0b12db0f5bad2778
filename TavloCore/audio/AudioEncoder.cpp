#include "TavloCore/audio/AudioEncoder.h"

#include "TavloCore/audio/AudioError.h"
#include "TavloCore/audio/AudioFormat.h"
#include "TavloCore/audio/AudioPayload.h"

#include <opus/opus.h>

namespace tavlo {

AudioEncoder::AudioEncoder() {
    int status = OPUS_OK;
    encoder_ =
        opus_encoder_create(AudioFormat::sampleRate, AudioFormat::channels, OPUS_APPLICATION_VOIP, &status);
    if (!encoder_ || status != OPUS_OK)
        fail(AudioError::coderUnavailable);
    if (opus_encoder_ctl(encoder_, OPUS_SET_BITRATE(bitrate)) != OPUS_OK ||
        opus_encoder_ctl(encoder_, OPUS_SET_INBAND_FEC(1)) != OPUS_OK ||
        opus_encoder_ctl(encoder_, OPUS_SET_PACKET_LOSS_PERC(expectedLossPercent)) != OPUS_OK) {
        opus_encoder_destroy(encoder_);
        fail(AudioError::coderUnavailable);
    }
}

AudioEncoder::~AudioEncoder() {
    opus_encoder_destroy(encoder_);
}

Bytes AudioEncoder::encode(std::span<const float> frame) {
    if (frame.size() != size_t(AudioFormat::frameSamples))
        fail(AudioError::wrongFrameSize);
    Bytes packet(AudioPayload::maxPacket);
    const opus_int32 written = opus_encode_float(encoder_, frame.data(), AudioFormat::frameSamples,
                                                 packet.data(), opus_int32(packet.size()));
    if (written <= 0)
        fail(AudioError::encodeFailed);
    packet.resize(size_t(written));
    return packet;
}

} // namespace tavlo
