#pragma once

#include "phone/CaptureSource.h"
#include "phone/FramePacer.h"

#include <cstdint>

namespace tavlo {

// A test source for checking picture order through the whole chain: a flat grey picture whose luma
// climbs by `step` levels with every picture and starts again at `lowest` after `levels` pictures. It
// runs at a low rate of its own, so that even a slow (emulated) receiver and reader at the far end see
// the pictures in turn: a picture shown out of order is then a drop of a step or two, a new round a drop
// of nearly the whole range.
class RampSource : public CaptureSource {
public:
    static constexpr int fps = 2;
    static constexpr int lowest = 16, step = 8, levels = 27; // 16, 24, ..., 224

    RampSource();

    // The luma of the picture-th picture.
    static int level(int64_t picture) { return lowest + int(picture % levels) * step; }

    std::optional<double> capture(YuvPicture& picture) override;
    std::string describe() const override;

private:
    FramePacer pacer_;
    int64_t pictures_ = 0; // the capture thread's: pictures made so far, the grid's skips left out
};

} // namespace tavlo
