#pragma once

#include "camera-extension/MediaTime.h"
#include "camera-extension/interface/VideoFormat.h"

namespace tavlo {

// A format a stream offers: its pictures and the range of frame durations.
struct ExtensionStreamFormat {
    VideoFormat formatDescription;
    MediaTime minFrameDuration;
    MediaTime maxFrameDuration;
};

} // namespace tavlo
