#pragma once

#include "phone/AudioSource.h"
#include "phone/FramePacer.h"

#include <string>
#include <vector>

namespace tavlo {

// Sound from a WAV file of 48 kHz samples (16-bit integer or 32-bit float, one or two channels, mixed
// to one), played in a loop at its own pace: for machines without a microphone, such as test machines.
class WavFileSource : public AudioSource {
public:
    // Throws Error<CaptureFailure> audioFileUnreadable or audioFileUnsupported.
    explicit WavFileSource(const std::string& path);

    std::optional<double> read(std::span<float> frame) override;
    std::string describe() const override;

    // The samples of a WAV file's bytes, as the constructor reads them; exposed for the tests.
    static std::vector<float> samples(const std::vector<uint8_t>& file);

private:
    std::string path_;
    std::vector<float> samples_;
    size_t next_ = 0;
    FramePacer pacer_{50};
};

} // namespace tavlo
