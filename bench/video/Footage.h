#pragma once

#include "TavloCore/video/YuvPicture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace tavlo::bench {

// Camera-like pictures made cheaply: a textured field (gradients, edges and sensor-like noise) twice
// the picture's size, from which each frame takes a window that drifts, so every frame has motion and
// detail for the encoder to spend its bits on.
class Footage {
public:
    Footage(int width, int height)
        : width_(width), height_(height), fieldWidth_(width * 2), fieldHeight_(height * 2) {
        std::mt19937 random(1);
        luma_.resize(size_t(fieldWidth_) * fieldHeight_);
        chroma_[0].resize(size_t(fieldWidth_ / 2) * (fieldHeight_ / 2));
        chroma_[1].resize(chroma_[0].size());
        for (int y = 0; y < fieldHeight_; ++y)
            for (int x = 0; x < fieldWidth_; ++x) {
                double v =
                    128 + 50 * std::sin(x / 53.0) * std::cos(y / 41.0) + ((x / 96 + y / 96) % 2 ? 30 : -30);
                luma_[size_t(y) * fieldWidth_ + x] =
                    uint8_t(std::clamp(v + int(random() % 13) - 6, 16.0, 235.0));
            }
        for (int y = 0; y < fieldHeight_ / 2; ++y)
            for (int x = 0; x < fieldWidth_ / 2; ++x) {
                chroma_[0][size_t(y) * (fieldWidth_ / 2) + x] = uint8_t(128 + 40 * std::sin(x / 30.0));
                chroma_[1][size_t(y) * (fieldWidth_ / 2) + x] = uint8_t(128 + 40 * std::cos(y / 25.0));
            }
    }

    void frame(int index, YuvPicture& out) const {
        int dx = (index * 6) % width_ & ~1, dy = (index * 4) % height_ & ~1;
        for (int y = 0; y < height_; ++y)
            std::memcpy(out.plane(0) + size_t(y) * out.stride(0), &luma_[size_t(y + dy) * fieldWidth_ + dx],
                        size_t(width_));
        for (int c = 0; c < 2; ++c)
            for (int y = 0; y < height_ / 2; ++y)
                std::memcpy(out.plane(c + 1) + size_t(y) * out.stride(c + 1),
                            &chroma_[c][size_t(y + dy / 2) * (fieldWidth_ / 2) + dx / 2], size_t(width_ / 2));
    }

private:
    int width_, height_, fieldWidth_, fieldHeight_;
    std::vector<uint8_t> luma_, chroma_[2];
};

} // namespace tavlo::bench
