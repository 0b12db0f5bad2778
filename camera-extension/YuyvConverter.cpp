/*
 * Keeps one libswscale context for a fixed picture size and uses it again for each picture.
 */
#include "camera-extension/YuyvConverter.h"

#include "camera-extension/interface/ServiceError.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace tavlo {

YuyvConverter::YuyvConverter(int width, int height) : width_(width), height_(height) {
    // Same size in and out: libswscale's unscaled repacking path, exact and vectorised.
    context_ = sws_getContext(width, height, AV_PIX_FMT_YUV420P, width, height, AV_PIX_FMT_YUYV422, SWS_POINT,
                              nullptr, nullptr, nullptr);
    // fail() throws, so an object that exists has a usable context.
    if (!context_)
        fail(ServiceError::cannotConvert);
}

YuyvConverter::~YuyvConverter() {
    sws_freeContext(context_);
}

void YuyvConverter::convert(const uint8_t* const planes[3], const int strides[3], uint8_t* yuyv,
                            int yuyvStride) {
    // libswscale takes up to four planes; the unused ones are null with stride 0.
    const uint8_t* source[4] = {planes[0], planes[1], planes[2], nullptr};
    int sourceStride[4] = {strides[0], strides[1], strides[2], 0};
    uint8_t* target[4] = {yuyv, nullptr, nullptr, nullptr};
    int targetStride[4] = {yuyvStride, 0, 0, 0};
    // Rows 0 to height_ go in as one slice. YUYV takes two bytes a pixel, so a 1280-pixel row
    // fills 2560 bytes.
    sws_scale(context_, source, sourceStride, 0, height_, target, targetStride);
}

} // namespace tavlo
