#pragma once

#include "camera-extension/Surface.h"
#include "camera-extension/pipewire/I420Planes.h"

#include <optional>

namespace tavlo {

// The I420 planes of a camera picture, borrowed from it (valid while it lives); none for a picture in
// another layout.
namespace SurfacePlanes {

std::optional<I420Planes> of(const Surface& surface);

} // namespace SurfacePlanes

} // namespace tavlo
