#pragma once

#include <cmath>
#include <numbers>
#include <span>
#include <vector>

namespace tavlo::test {

// A sine of `frequency` Hz at `amplitude` (peak, full scale 1), `count` samples from sample `first`.
inline std::vector<float> sine(double frequency, double amplitude, int rate, size_t count, size_t first = 0) {
    std::vector<float> out(count);
    for (size_t i = 0; i < count; ++i)
        out[i] = float(amplitude * std::sin(2 * std::numbers::pi * frequency * double(first + i) / rate));
    return out;
}

// The power of one frequency in `samples` (Goertzel), for finding the strongest one.
inline double powerAt(std::span<const float> samples, double frequency, int rate) {
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / rate);
    double previous = 0, before = 0;
    for (float s : samples) {
        const double current = s + coefficient * previous - before;
        before = previous;
        previous = current;
    }
    return previous * previous + before * before - coefficient * previous * before;
}

// The strongest frequency between 50 Hz and 12 kHz, to 10 Hz.
inline double dominantFrequency(std::span<const float> samples, int rate) {
    double best = 0, bestPower = -1;
    for (double f = 50; f <= 12'000; f += 10)
        if (const double p = powerAt(samples, f, rate); p > bestPower) {
            bestPower = p;
            best = f;
        }
    return best;
}

// Root mean square level in dB of full scale (a full-scale sine is -3 dB); -inf for digital silence.
inline double levelDb(std::span<const float> samples) {
    double sum = 0;
    for (float s : samples)
        sum += double(s) * s;
    return 10 * std::log10(sum / double(samples.size()));
}

} // namespace tavlo::test
