/*
 * Turns I420 pictures into one tightly packed block in the layout chosen at construction. The
 * constructor settles the size and, for NV12 and YUY2, prepares a libswscale context that write()
 * reuses for each picture. I420 needs no context and goes through copyPlane(). stride() and size()
 * describe the block that write() fills, so the caller can size its buffer from them.
 */
#include "camera-extension/pipewire/PictureLayout.h"

#include "camera-extension/interface/ServiceError.h"

#include <cstring>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace tavlo {

namespace {

// Equal pitches mean the source has no padding, so one copy does for the whole plane; otherwise
// each row is copied alone and its padding dropped.
void copyPlane(const uint8_t* source, int sourceStride, uint8_t* target, int rowBytes, int rows) {
    if (sourceStride == rowBytes) {
        std::memcpy(target, source, size_t(rowBytes) * size_t(rows));
        return;
    }
    for (int y = 0; y < rows; ++y)
        std::memcpy(target + size_t(y) * size_t(rowBytes), source + size_t(y) * size_t(sourceStride),
                    size_t(rowBytes));
}

} // namespace

PictureLayout::PictureLayout(Kind kind, int width, int height) : kind_(kind), width_(width), height_(height) {
    if (width <= 0 || height <= 0 || width % 16 || height % 2)
        fail(ServiceError::unsupportedSize);
    if (kind == Kind::i420)
        return;
    // Same size in and out: the unscaled repack, exact.
    context_ = sws_getContext(width, height, AV_PIX_FMT_YUV420P, width, height,
                              kind == Kind::nv12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUYV422, SWS_POINT, nullptr,
                              nullptr, nullptr);
    if (!context_)
        fail(ServiceError::cannotConvert);
}

PictureLayout::~PictureLayout() {
    // The context is null for I420, which sws_freeContext accepts.
    sws_freeContext(context_);
}

int PictureLayout::stride() const {
    return kind_ == Kind::yuy2 ? width_ * 2 : width_;
}

size_t PictureLayout::size() const {
    // At 640 × 480 there are 307,200 pixels: 614,400 bytes for YUY2, and 460,800 for I420 or NV12.
    size_t pixels = size_t(width_) * size_t(height_);
    return kind_ == Kind::yuy2 ? pixels * 2 : pixels * 3 / 2;
}

bool PictureLayout::write(const I420Planes& picture, uint8_t* target) {
    if (picture.width != width_ || picture.height != height_)
        return false;
    const int chromaWidth = width_ / 2, chromaHeight = height_ / 2;
    uint8_t* chroma = target + size_t(width_) * size_t(height_);
    if (kind_ == Kind::i420) {
        copyPlane(picture.data[0], picture.stride[0], target, width_, height_);
        copyPlane(picture.data[1], picture.stride[1], chroma, chromaWidth, chromaHeight);
        // V follows U directly: at 640 × 480, U starts at byte 307,200 and V at 384,000.
        copyPlane(picture.data[2], picture.stride[2], chroma + size_t(chromaWidth) * size_t(chromaHeight),
                  chromaWidth, chromaHeight);
        return true;
    }
    // NV12 has a second plane of interleaved chroma; YUY2 keeps everything in the first, so its
    // other pointers stay null.
    uint8_t* planes[4] = {target, kind_ == Kind::nv12 ? chroma : nullptr, nullptr, nullptr};
    int strides[4] = {stride(), kind_ == Kind::nv12 ? width_ : 0, 0, 0};
    // libswscale reads four plane pointers and pitches.
    const uint8_t* source[4] = {picture.data[0], picture.data[1], picture.data[2], nullptr};
    int sourceStrides[4] = {picture.stride[0], picture.stride[1], picture.stride[2], 0};
    sws_scale(context_, source, sourceStrides, 0, height_, planes, strides);
    return true;
}

} // namespace tavlo
