#pragma once

#include <optional>
#include <span>
#include <string>

namespace tavlo {

// Where the phone's sound comes from: a microphone or a sound file. Each source paces itself to real
// time, so `read` blocks until the next 20 ms are due.
class AudioSource {
public:
    virtual ~AudioSource() = default;

    // Fills `frame` (AudioFormat::frameSamples samples, 48 kHz mono) with the next 20 ms and returns
    // when its first sample was captured (monotonic seconds), or nothing when the source has failed
    // for good.
    virtual std::optional<double> read(std::span<float> frame) = 0;

    // One line for the terminal: what is being captured.
    virtual std::string describe() const = 0;
};

} // namespace tavlo
