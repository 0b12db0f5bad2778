/*
 * Feeds packets to one decoder, turning the gap between capture times into a count of lost
 * packets.
 */
#include "TavloCore/receiver/AudioReceiver.h"

#include "TavloCore/audio/AudioFormat.h"

#include <cmath>

namespace tavlo {

void AudioReceiver::reset() {
    decoder_.reset();
    lastUs_.reset();
}

void AudioReceiver::receive(int64_t captureUs, ByteView packet) {
    int lost = 0;
    if (lastUs_) {
        const int64_t gap = captureUs - *lastUs_;
        if (gap <= 0 || gap > freshAfterUs)
            decoder_.reset();
        else
            lost = int(std::llround(double(gap) / AudioFormat::frameUs)) - 1;
    }
    if (!decoder_)
        decoder_.emplace();
    lastUs_ = captureUs;
    samples_.clear();
    // With 20 ms packets, a gap of 60,000 gives lost = 2; one under half a packet gives -1, hence
    // the clamp.
    decoder_->decode(packet, std::max(lost, 0), samples_);
    if (output_)
        output_(samples_);
}

} // namespace tavlo
