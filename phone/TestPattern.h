#pragma once

#include "TavloCore/video/YuvPicture.h"

#include <cstdint>
#include <vector>

namespace tavlo {

// A moving test picture in YUV 4:2:0 (I420) for a phone without a camera. Its four corners have fixed
// colours that show orientation at a glance (top left red, top right green, bottom left blue, bottom
// right yellow), a white bar sweeps across the middle so every frame differs, and the top row is a
// TimeStrip carrying the capture time. Drawn with row copies and fills, so 4K stays cheap.
class TestPattern {
public:
    // With `moving`, every picture also carries fresh noise over the whole frame outside the time
    // strip, as a camera pointed at a busy scene gives the encoder: the near-static pattern alone hides
    // most of the codec's cost.
    TestPattern(int width, int height, bool moving = false);

    void draw(int64_t index, double captureTime, uint8_t* y, int yStride, uint8_t* u, int uStride, uint8_t* v,
              int vStride) const;
    void draw(int64_t index, double captureTime, YuvPicture& picture) const;

    int width() const { return width_; }
    int height() const { return height_; }

private:
    int width_, height_;
    bool moving_;
    std::vector<uint8_t> gradient_; // luma of the diagonal background, indexed by x + y
};

} // namespace tavlo
