#include "camera-extension/pipewire/SurfacePlanes.h"

#include "camera-extension/interface/ObjectSelector.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace tavlo {

SurfacePlanes::~SurfacePlanes() {
    sws_freeContext(context_);
}

std::optional<I420Planes> SurfacePlanes::of(const Surface& surface) {
    const int width = surface.width(), height = surface.height();
    if (surface.pixelFormat() != pixelFormatBGRA || width <= 0 || height <= 0 || width % 2 || height % 2)
        return std::nullopt;
    if (!context_ || width != width_ || height != height_) {
        sws_freeContext(context_);
        // BT.601 limited range, as the loopback device's pictures.
        context_ = sws_getContext(width, height, AV_PIX_FMT_BGRA, width, height, AV_PIX_FMT_YUV420P,
                                  SWS_POINT, nullptr, nullptr, nullptr);
        if (!context_)
            return std::nullopt;
        width_ = width;
        height_ = height;
        converted_.assign(size_t(width) * size_t(height) * 3 / 2, 0);
    }
    I420Planes planes;
    planes.width = width;
    planes.height = height;
    uint8_t* y = converted_.data();
    uint8_t* u = y + size_t(width) * size_t(height);
    uint8_t* v = u + size_t(width / 2) * size_t(height / 2);
    planes.data[0] = y;
    planes.data[1] = u;
    planes.data[2] = v;
    planes.stride[0] = width;
    planes.stride[1] = planes.stride[2] = width / 2;
    const uint8_t* source[4] = {surface.data(), nullptr, nullptr, nullptr};
    int sourceStride[4] = {surface.stride(), 0, 0, 0};
    uint8_t* target[4] = {y, u, v, nullptr};
    int targetStride[4] = {width, width / 2, width / 2, 0};
    sws_scale(context_, source, sourceStride, 0, height, target, targetStride);
    return planes;
}

} // namespace tavlo
