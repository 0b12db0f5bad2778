#pragma once

#include <cstddef>
#include <span>

struct SwrContext;

namespace tavlo {

// Keeps the delay between two sound clocks constant: samples come in at the phone's pace and go out at
// the sound card's, which differ by up to a few hundred parts per million. The samples waiting here are
// the delay; a slow controller steers libswresample's soft compensation (stretching or squeezing the
// sound by at most maxPpm) so that they stay at `targetSamples`, without clicks. When they run out the
// output is silence until the target is reached again; far above it, the excess is dropped at once.
class DriftCompensator {
public:
    static constexpr double maxPpm = 1'000;

    // Throws Error<AudioError> coderUnavailable when the resampler cannot be made.
    explicit DriftCompensator(int targetSamples);
    ~DriftCompensator();
    DriftCompensator(const DriftCompensator&) = delete;
    DriftCompensator& operator=(const DriftCompensator&) = delete;

    // Samples that arrived (48 kHz mono).
    void push(std::span<const float> samples);
    // Exactly out.size() samples for the sound card.
    void pull(std::span<float> out);

    // The samples waiting: the delay this adds, in samples.
    double waiting() const;
    // The correction now applied, in parts per million (positive: the sound is played faster).
    double correctionPpm() const { return correctionPpm_; }
    bool primed() const { return primed_; }
    // Forgets everything waiting, as after a phone's reconnect.
    void reset();

private:
    void steer(size_t requested);

    const int target_;
    SwrContext* resampler_ = nullptr;
    bool primed_ = false;
    double integral_ = 0; // the drift learnt, as a rate ratio
    double smoothed_ = 0; // the waiting samples, smoothed
    double correctionPpm_ = 0;
};

} // namespace tavlo
