#pragma once

namespace tavlo {

// The one format sound travels in, from the phone's microphone to the computer's microphone node:
// 48 kHz mono, in 20 ms frames of 32-bit float samples.
struct AudioFormat {
    static constexpr int sampleRate = 48'000;
    static constexpr int channels = 1;
    static constexpr int frameSamples = sampleRate / 50; // 20 ms
    static constexpr int frameUs = 20'000;
};

} // namespace tavlo
