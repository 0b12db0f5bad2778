#pragma once

#include "TavloCore/video/YuvPicture.h"

#include <optional>
#include <string>

namespace tavlo {

// Where the phone's pictures come from: a camera, a video file or the test pattern. Each source paces
// itself to its frame rate, so `capture` blocks until the next picture is due.
class CaptureSource {
public:
    virtual ~CaptureSource() = default;

    // Fills `picture` (already of the output size) with the next picture and returns its capture time
    // (wall-clock seconds), or nothing when the source has failed for good.
    virtual std::optional<double> capture(YuvPicture& picture) = 0;

    // One line for the terminal: what is being captured, at which size and rate.
    virtual std::string describe() const = 0;
};

} // namespace tavlo
