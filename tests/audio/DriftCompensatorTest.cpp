#include "TavloCore/audio/DriftCompensator.h"

#include "TavloCore/audio/AudioFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace tavlo {
namespace {

constexpr int rate = AudioFormat::sampleRate;
constexpr size_t frame = AudioFormat::frameSamples;
constexpr size_t quantum = 1024; // what a sound card asks for per cycle
constexpr int target = 2'400;    // 50 ms

// A phone whose clock runs `ppm` fast (negative: slow) against the sound card's, sending a 1 kHz sine
// 20 ms at a time, and a sound card pulling a quantum per cycle, simulated cycle by cycle: minutes of
// sound in a fraction of a second.
struct Rig {
    explicit Rig(double ppm) : phoneRate(rate * (1 + ppm / 1e6)) {}

    // Runs the card for `seconds` of its time; the phone sends while `sending`. Returns the samples
    // played.
    std::vector<float> run(double seconds, bool sending = true) {
        std::vector<float> played;
        played.reserve(size_t(seconds * rate) + quantum);
        std::vector<float> out(quantum);
        const double end = cardTime + seconds;
        while (cardTime < end) {
            // Every frame the phone finished by now (its sample n is captured at n / phoneRate).
            for (; sending && double(sent + frame) / phoneRate <= cardTime; sent += frame) {
                std::vector<float> samples(frame);
                for (size_t i = 0; i < frame; ++i)
                    samples[i] =
                        float(0.5 * std::sin(2 * std::numbers::pi * 1000 * double(sent + i) / phoneRate));
                compensator.push(samples);
            }
            if (!sending)
                sent = size_t(cardTime * phoneRate) / frame * frame; // its clock goes on while silent
            delays.push_back(compensator.waiting() / rate);
            compensator.pull(out);
            played.insert(played.end(), out.begin(), out.end());
            cardTime += double(quantum) / rate;
        }
        return played;
    }

    const double phoneRate;
    DriftCompensator compensator{target};
    double cardTime = 0;
    size_t sent = 0;
    std::vector<double> delays; // seconds waiting when each cycle began
};

// The delay as a call hears it: what waits, averaged over each second (within a second it swings by a
// frame and a quantum as they come and go).
std::vector<double> secondByDelay(const std::vector<double>& delays, size_t from = 0) {
    const size_t perSecond = rate / quantum;
    std::vector<double> out;
    for (size_t i = from; i + perSecond <= delays.size(); i += perSecond) {
        double sum = 0;
        for (size_t k = i; k < i + perSecond; ++k)
            sum += delays[k];
        out.push_back(sum / double(perSecond));
    }
    return out;
}

double largestStep(const std::vector<float>& samples, size_t from = 1) {
    double step = 0;
    for (size_t i = std::max<size_t>(from, 1); i < samples.size(); ++i)
        step = std::max(step, double(std::fabs(samples[i] - samples[i - 1])));
    return step;
}

// A 1 kHz sine of amplitude 0.5 moves at most 2π · 1000 / 48000 · 0.5 ≈ 0.065 between samples; a
// dropped or doubled sample, or a jump of the resampler, steps further.
constexpr double stepThreshold = 0.08;

TEST(DriftCompensator, TenMinutesOfADriftingPhoneClockKeepTheDelayWithin10MsWithoutAClick) {
    for (double ppm : {300.0, -300.0, 0.0, 500.0}) {
        SCOPED_TRACE(ppm);
        Rig rig(ppm);
        const std::vector<float> played = rig.run(600);
        // The first half minute lets the controller find the drift.
        const size_t settled = size_t(30.0 * rate / quantum);
        const std::vector<double> delays = secondByDelay(rig.delays, settled);
        ASSERT_GE(delays.size(), 560u);
        const double low = *std::min_element(delays.begin(), delays.end());
        const double high = *std::max_element(delays.begin(), delays.end());
        EXPECT_GT(low, double(target) / rate - 0.010);
        EXPECT_LT(high, double(target) / rate + 0.010);
        // From the first sound on: no click anywhere, the start included.
        const auto first = std::find_if(played.begin(), played.end(), [](float s) { return s != 0; });
        ASSERT_NE(first, played.end());
        EXPECT_LT(largestStep(played, size_t(first - played.begin()) + 1), stepThreshold);
        EXPECT_NEAR(rig.compensator.correctionPpm(), ppm, 100);
    }
}

TEST(DriftCompensator, SilenceWhileNothingComesThenTheSameDelayAgain) {
    Rig rig(300);
    rig.run(20);
    const std::vector<float> gap = rig.run(2, false);
    // A few milliseconds of what was waiting, then digital silence.
    const size_t drained = size_t(0.2 * rate);
    EXPECT_TRUE(std::all_of(gap.begin() + long(drained), gap.end(), [](float s) { return s == 0; }));
    EXPECT_FALSE(rig.compensator.primed());
    rig.delays.clear();
    rig.run(20);
    EXPECT_TRUE(rig.compensator.primed());
    EXPECT_NEAR(secondByDelay(rig.delays).back(), double(target) / rate, 0.010);
}

TEST(DriftCompensator, AStallOnTheWayIsCutBackToTheTargetAtOnce) {
    DriftCompensator compensator(target);
    const std::vector<float> burst(10 * target, 0.25f); // ten times the delay, arriving at once
    compensator.push(burst);
    // Give or take the resampler's own filter.
    EXPECT_NEAR(compensator.waiting(), target, 32);
}

} // namespace
} // namespace tavlo
