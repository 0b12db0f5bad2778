#include "TavloCore/video/TimeStrip.h"

#include <cmath>
#include <cstring>

namespace tavlo::TimeStrip {

namespace {
constexpr double unit = 1e-4; // seconds per count
constexpr uint64_t modulus = uint64_t(1) << bits;
} // namespace

void write(double captureTime, uint8_t* luma, int stride, int width) {
    uint64_t value = uint64_t(std::llround(captureTime / unit)) % modulus;
    int size = blockSize(width);
    for (int bit = 0; bit < bits; ++bit) {
        bool one = (value >> (bits - 1 - bit)) & 1;
        for (int row = 0; row < size; ++row)
            std::memset(luma + size_t(row) * size_t(stride) + size_t(bit * size), one ? 235 : 16,
                        size_t(size));
    }
}

namespace {

// `level(x, y)` gives the brightness at a pixel on 0..255; `dark` and `light` bound the values that are
// clearly black and clearly white.
template <typename Level>
std::optional<double> readLevels(Level level, int x, int y, int width, double near, int dark, int light) {
    int size = blockSize(width);
    if (size < 2)
        return std::nullopt;
    uint64_t value = 0;
    for (int bit = 0; bit < bits; ++bit) {
        // Sample the middle of the block, away from edges blurred by compression and scaling.
        int sample = level(x + bit * size + size / 2, y + size / 2);
        if (sample > dark && sample < light)
            return std::nullopt;
        value = value << 1 | (sample >= light ? 1 : 0);
    }
    // The strip wraps every 2^40 counts; pick the wrap that lies nearest to `near`.
    double span = double(modulus) * unit;
    double base = std::floor(near / span) * span;
    double best = base + double(value) * unit;
    for (double candidate : {best - span, best + span})
        if (std::fabs(candidate - near) < std::fabs(best - near))
            best = candidate;
    return best;
}

} // namespace

std::optional<double> read(const uint8_t* bgra, int stride, int x, int y, int width, double near) {
    auto level = [&](int px, int py) {
        const uint8_t* p = bgra + size_t(py) * size_t(stride) + size_t(px) * 4;
        return (p[0] + p[1] + p[2]) / 3;
    };
    return readLevels(level, x, y, width, near, 80, 175);
}

std::optional<double> readLuma(const uint8_t* luma, int stride, int x, int y, int width, double near) {
    auto level = [&](int px, int py) { return int(luma[size_t(py) * size_t(stride) + size_t(px)]); };
    // The same bounds as for RGB, on video-range luma (16 black, 235 white).
    return readLevels(level, x, y, width, near, 85, 166);
}

} // namespace tavlo::TimeStrip
