#pragma once

#include "TavloCore/Bytes.h"
#include "TavloCore/audio/AudioDecoder.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace tavlo {

// The computer's end of the phone's sound: decodes each packet and fills in the ones that never came,
// told by the gaps between capture times, so the samples keep the phone's pace. A capture time that
// goes back or jumps more than a second ahead starts afresh (another phone, a restarted one). One
// thread at a time.
class AudioReceiver {
public:
    // Gets the samples of each packet (48 kHz mono, those filled in before it included).
    using Output = std::function<void(std::span<const float> samples)>;

    static constexpr int64_t freshAfterUs = 1'000'000;

    explicit AudioReceiver(Output output) : output_(std::move(output)) {}

    void receive(int64_t captureUs, ByteView packet);
    // Forgets the last capture time and the decoder's state: for a new connection.
    void reset();

private:
    Output output_;
    std::optional<AudioDecoder> decoder_; // made on the first packet
    std::optional<int64_t> lastUs_;
    std::vector<float> samples_; // its memory serves every packet
};

} // namespace tavlo
