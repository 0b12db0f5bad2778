#include "TavloCore/audio/DriftCompensator.h"

#include "TavloCore/audio/AudioError.h"
#include "TavloCore/audio/AudioFormat.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <vector>

namespace tavlo {

namespace {

constexpr int rate = AudioFormat::sampleRate;
// The compensation is spread over a second of output, so a whole number of samples per second gives a
// step of about 21 ppm; the controller dithers between steps.
constexpr int distance = rate;
// Past this many times the target the delay is cut at once: a stall on the way, not drift.
constexpr double excessFactor = 3;
// The controller: a correction of proportionalGain × the excess delay (seconds per second), plus what
// it learnt of the drift itself; tuned so that a change of drift settles within a minute.
constexpr double proportionalGain = 0.05;
constexpr double integralGain = 0.002;
constexpr double smoothingSeconds = 1.0;

} // namespace

DriftCompensator::DriftCompensator(int targetSamples) : target_(std::max(targetSamples, 1)) {
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    if (swr_alloc_set_opts2(&resampler_, &mono, AV_SAMPLE_FMT_FLT, rate, &mono, AV_SAMPLE_FMT_FLT, rate, 0,
                            nullptr) < 0 ||
        swr_init(resampler_) < 0 || swr_set_compensation(resampler_, 0, distance) < 0) {
        swr_free(&resampler_);
        fail(AudioError::coderUnavailable);
    }
}

DriftCompensator::~DriftCompensator() {
    swr_free(&resampler_);
}

void DriftCompensator::reset() {
    swr_close(resampler_);
    swr_init(resampler_);
    swr_set_compensation(resampler_, 0, distance);
    primed_ = false;
    integral_ = 0;
    smoothed_ = 0;
    correctionPpm_ = 0;
}

double DriftCompensator::waiting() const {
    return double(swr_get_delay(resampler_, rate));
}

void DriftCompensator::push(std::span<const float> samples) {
    if (samples.empty())
        return;
    const auto* in = reinterpret_cast<const uint8_t*>(samples.data());
    // No room for output: the resampler keeps every sample until it is pulled.
    float unused = 0;
    auto* nowhere = reinterpret_cast<uint8_t*>(&unused);
    swr_convert(resampler_, &nowhere, 0, &in, int(samples.size()));
    if (waiting() > excessFactor * target_) {
        reset();
        swr_convert(resampler_, &nowhere, 0, &in, int(samples.size()));
        // Only the newest target's worth stays.
        std::vector<float> discard(size_t(std::max(0.0, waiting() - target_)));
        if (!discard.empty()) {
            auto* out = reinterpret_cast<uint8_t*>(discard.data());
            swr_convert(resampler_, &out, int(discard.size()), nullptr, 0);
        }
    }
}

void DriftCompensator::steer(size_t requested) {
    const double seconds = double(requested) / rate;
    // What waits swings by a frame and a quantum as they come and go: the controller sees its mean.
    smoothed_ += (waiting() - smoothed_) * std::min(1.0, seconds / smoothingSeconds);
    const double errorSeconds = (smoothed_ - target_) / rate; // too much waiting
    const double proportional = errorSeconds * proportionalGain;
    const double wanted = proportional + integral_ + errorSeconds * integralGain * seconds;
    // The memory grows only while the correction is within its bounds, so it never winds up.
    if (std::fabs(wanted) < maxPpm / 1e6)
        integral_ += errorSeconds * integralGain * seconds;
    const double ratio = std::clamp(proportional + integral_, -maxPpm / 1e6, maxPpm / 1e6);
    correctionPpm_ = ratio * 1e6;
    // Positive: play faster, that is fewer output samples for the input.
    swr_set_compensation(resampler_, -int(std::lround(ratio * distance)), distance);
}

void DriftCompensator::pull(std::span<float> out) {
    std::fill(out.begin(), out.end(), 0.0f);
    if (!primed_) {
        if (waiting() < target_)
            return;
        primed_ = true;
        smoothed_ = waiting();
    }
    steer(out.size());
    auto* buffer = reinterpret_cast<uint8_t*>(out.data());
    const uint8_t* none = nullptr;
    const int got = swr_convert(resampler_, &buffer, int(out.size()), &none, 0);
    if (got < int(out.size())) {
        // Ran dry: what came is played, then silence until the delay is built up again.
        primed_ = false;
        integral_ = 0;
    }
}

} // namespace tavlo
