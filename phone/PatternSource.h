#pragma once

#include "phone/CaptureSource.h"
#include "phone/FramePacer.h"
#include "phone/TestPattern.h"

namespace tavlo {

// The built-in moving test pattern at a fixed frame rate; with `noisy`, with fresh noise in every
// picture (a busy scene).
class PatternSource : public CaptureSource {
public:
    PatternSource(int width, int height, int fps, bool noisy = false);

    std::optional<double> capture(YuvPicture& picture) override;
    std::string describe() const override;

private:
    TestPattern pattern_;
    FramePacer pacer_;
    bool noisy_;
};

} // namespace tavlo
