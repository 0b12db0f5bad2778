/*
 * Checks a surface's format and size, then gathers its three plane pointers and strides without
 * copying pixels.
 */
#include "camera-extension/pipewire/SurfacePlanes.h"

#include "camera-extension/interface/ObjectSelector.h"

namespace tavlo::SurfacePlanes {

std::optional<I420Planes> of(const Surface& surface) {
    // An I420 surface with a zero or negative side also gives none, so callers get positive
    // dimensions.
    if (surface.pixelFormat() != pixelFormatI420 || surface.width() <= 0 || surface.height() <= 0)
        return std::nullopt;
    I420Planes planes;
    planes.width = surface.width();
    planes.height = surface.height();
    for (int i = 0; i < 3; ++i) {
        planes.data[i] = surface.plane(i);
        planes.stride[i] = surface.planeStride(i);
    }
    return planes;
}

} // namespace tavlo::SurfacePlanes
