#include "camera-extension/YuyvConverter.h"

#include <cerrno>
#include <system_error>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace tavlo {

YuyvConverter::YuyvConverter(int width, int height) : width_(width), height_(height) {
    // Same size in and out: the point filter is exact and the fastest path.
    context_ = sws_getContext(width, height, AV_PIX_FMT_BGRA, width, height, AV_PIX_FMT_YUYV422, SWS_POINT,
                              nullptr, nullptr, nullptr);
    if (!context_)
        throw std::system_error(EINVAL, std::generic_category(), "sws_getContext");
}

YuyvConverter::~YuyvConverter() {
    sws_freeContext(context_);
}

void YuyvConverter::convert(const uint8_t* bgra, int bgraStride, uint8_t* yuyv, int yuyvStride) {
    const uint8_t* source[4] = {bgra, nullptr, nullptr, nullptr};
    int sourceStride[4] = {bgraStride, 0, 0, 0};
    uint8_t* target[4] = {yuyv, nullptr, nullptr, nullptr};
    int targetStride[4] = {yuyvStride, 0, 0, 0};
    sws_scale(context_, source, sourceStride, 0, height_, target, targetStride);
}

} // namespace tavlo
