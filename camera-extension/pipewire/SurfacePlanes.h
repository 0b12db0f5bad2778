#pragma once

#include "camera-extension/Surface.h"
#include "camera-extension/pipewire/I420Planes.h"

#include <optional>
#include <vector>

struct SwsContext;

namespace tavlo {

// The I420 planes of a camera picture. Pictures held as 32-bit BGRA are converted once into a buffer
// kept for the next picture. Used by one thread at a time.
class SurfacePlanes {
public:
    SurfacePlanes() = default;
    ~SurfacePlanes();
    SurfacePlanes(const SurfacePlanes&) = delete;
    SurfacePlanes& operator=(const SurfacePlanes&) = delete;

    // The planes of `surface`, valid until the next call and while `surface` lives; none for a
    // layout it cannot read.
    std::optional<I420Planes> of(const Surface& surface);

private:
    SwsContext* context_ = nullptr; // BGRA pictures, at the size of `converted_`
    int width_ = 0, height_ = 0;
    std::vector<uint8_t> converted_;
};

} // namespace tavlo
