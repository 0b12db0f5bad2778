#pragma once

#include <cstdint>
#include <string>

namespace tavlo {

// A program reading the camera through one of its outputs, as that output sees it.
struct CameraUser {
    int64_t pid = 0;  // its process as the system vouches for it; 0 when no one can say
    std::string name; // as the program calls itself: from outside, unchecked

    bool operator==(const CameraUser&) const = default;
    auto operator<=>(const CameraUser&) const = default;
};

} // namespace tavlo
