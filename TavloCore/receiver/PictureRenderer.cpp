#include "TavloCore/receiver/PictureRenderer.h"

#include "TavloCore/video/Halving.h"
#include "TavloCore/video/LibAV.h"
#include "TavloCore/video/QuarterTurn.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <new>
#include <system_error>

namespace tavlo {

namespace {

constexpr uint32_t opaqueBlack = 0xFF000000; // B, G, R = 0 and A = 255 in memory order

// The colour matrix of the picture: the one the stream names, else what is usual for its size (HD
// streams that say nothing are BT.709, smaller ones BT.601).
int matrixOf(const AVFrame& picture) {
    switch (picture.colorspace) {
    case AVCOL_SPC_BT709:
        return SWS_CS_ITU709;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
        return SWS_CS_ITU601;
    case AVCOL_SPC_SMPTE240M:
        return SWS_CS_SMPTE240M;
    case AVCOL_SPC_FCC:
        return SWS_CS_FCC;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
        return SWS_CS_BT2020;
    default:
        return picture.height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    }
}

bool isFullRange(const AVFrame& picture) {
    switch (picture.format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
        return true;
    default:
        return picture.color_range == AVCOL_RANGE_JPEG;
    }
}

void fillBlack(PixelBuffer& buffer, const PictureRenderer::Placement& p) {
    int width = buffer.width();
    for (int y = 0; y < buffer.height(); ++y) {
        auto* row = reinterpret_cast<uint32_t*>(buffer.row(y));
        if (y < p.y || y >= p.y + p.height) {
            std::fill_n(row, width, opaqueBlack);
        } else {
            std::fill_n(row, p.x, opaqueBlack);
            std::fill(row + p.x + p.width, row + width, opaqueBlack);
        }
    }
}

} // namespace

PictureRenderer::PictureRenderer(int outputWidth, int outputHeight)
    : outputWidth_(outputWidth), outputHeight_(outputHeight), pool_(outputWidth, outputHeight) {
    LibAV::quietLogging();
}

PictureRenderer::~PictureRenderer() {
    sws_freeContext(scaler_);
    av_free(turnBuffer_);
}

int PictureRenderer::quarterTurns(int rotation) {
    switch (rotation) {
    case 90:
        return 1;
    case 180:
        return 2;
    case 270:
        return 3;
    default:
        return 0;
    }
}

PictureRenderer::Placement PictureRenderer::placement(int width, int height, int rotation, int outputWidth,
                                                      int outputHeight) {
    bool sideways = quarterTurns(rotation) % 2 == 1;
    double turnedWidth = sideways ? height : width;
    double turnedHeight = sideways ? width : height;
    double scale = std::min(outputWidth / turnedWidth, outputHeight / turnedHeight);
    int w = std::clamp(int(std::lround(turnedWidth * scale)), 1, outputWidth);
    int h = std::clamp(int(std::lround(turnedHeight * scale)), 1, outputHeight);
    return {(outputWidth - w) / 2, (outputHeight - h) / 2, w, h};
}

std::shared_ptr<PixelBuffer> PictureRenderer::render(const AVFrame& picture, int rotation) {
    if (picture.width < 1 || picture.height < 1 || !picture.data[0])
        return nullptr;
    std::shared_ptr<PixelBuffer> buffer;
    try {
        buffer = pool_.take();
    } catch (const std::system_error&) {
        return nullptr;
    }
    int turns = quarterTurns(rotation);
    Placement p = placement(picture.width, picture.height, rotation, outputWidth_, outputHeight_);
    // The scaler writes the picture still in its own orientation; the turn comes after.
    int scaledWidth = turns % 2 ? p.height : p.width;
    int scaledHeight = turns % 2 ? p.width : p.height;
    Source source{{picture.data[0], picture.data[1], picture.data[2], picture.data[3]},
                  {picture.linesize[0], picture.linesize[1], picture.linesize[2], picture.linesize[3]},
                  picture.width,
                  picture.height,
                  picture.format};
    if (!halve(picture, scaledWidth, scaledHeight, source))
        return nullptr;
    // The colours are read as the decoded picture describes them, whatever its size on the way.
    if (!prepareScaler(source, matrixOf(picture), isFullRange(picture), scaledWidth, scaledHeight))
        return nullptr;

    uint8_t* target;
    int targetStride;
    if (turns == 0) {
        target = buffer->row(p.y) + size_t(p.x) * PixelBuffer::bytesPerPixel;
        targetStride = buffer->stride();
    } else {
        target = reinterpret_cast<uint8_t*>(turnSpace(scaledWidth, scaledHeight));
        if (!target)
            return nullptr;
        targetStride = turnStride_ * PixelBuffer::bytesPerPixel;
    }
    int lines = sws_scale(scaler_, source.planes, source.strides, 0, source.height, &target, &targetStride);
    if (lines <= 0)
        return nullptr;
    if (turns != 0) {
        auto* corner = reinterpret_cast<uint32_t*>(buffer->row(p.y)) + p.x;
        QuarterTurn::turn(turnBuffer_, turnStride_, scaledWidth, scaledHeight, turns, corner,
                          buffer->stride() / PixelBuffer::bytesPerPixel);
    }
    // A recycled buffer still holds an older picture, possibly placed differently: paint every bar.
    fillBlack(*buffer, p);
    return buffer;
}

bool PictureRenderer::halve(const AVFrame& picture, int width, int height, Source& source) {
    bool halvable = (picture.format == AV_PIX_FMT_YUV420P || picture.format == AV_PIX_FMT_YUVJ420P) &&
                    picture.width == 2 * width && picture.height == 2 * height && width % 2 == 0 &&
                    height % 2 == 0;
    if (!halvable)
        return true; // the scaler reads the picture itself
    if (!half_ || half_->width() != width || half_->height() != height) {
        try {
            half_ = std::make_unique<YuvPicture>(width, height);
        } catch (const std::bad_alloc&) {
            half_.reset();
            return false;
        }
    }
    for (int i = 0; i < YuvPicture::planeCount; ++i) {
        Halving::halve(picture.data[i], picture.linesize[i], half_->planeWidth(i), half_->planeHeight(i),
                       half_->plane(i), half_->stride(i));
        source.planes[i] = half_->plane(i);
        source.strides[i] = half_->stride(i);
    }
    source.planes[3] = nullptr;
    source.strides[3] = 0;
    source.width = width;
    source.height = height;
    return true;
}

bool PictureRenderer::prepareScaler(const Source& source, int matrix, bool fullRange, int width, int height) {
    auto format = AVPixelFormat(source.format);
    if (!sws_isSupportedInput(format))
        return false;
    // Rebuilt only when the size or format changes, which a stream does at most at a key frame.
    ScalerShape shape{source.width, source.height, source.format, width, height};
    if (!scaler_ || !(shape == scalerShape_)) {
        sws_freeContext(scaler_);
        scaler_ = sws_getContext(source.width, source.height, format, width, height, AV_PIX_FMT_BGRA,
                                 SWS_BILINEAR, nullptr, nullptr, nullptr);
        scalerShape_ = shape;
        scalerMatrix_ = -1;
        if (!scaler_)
            return false;
    }
    int range = fullRange ? 1 : 0;
    if (matrix != scalerMatrix_ || range != scalerFullRange_) {
        // Output is full-range RGB; the picture's own matrix and range decide how it is read.
        sws_setColorspaceDetails(scaler_, sws_getCoefficients(matrix), range,
                                 sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        scalerMatrix_ = matrix;
        scalerFullRange_ = range;
    }
    return true;
}

uint32_t* PictureRenderer::turnSpace(int width, int height) {
    int stride = (width + 15) / 16 * 16; // 64-byte rows for the scaler's vector stores
    size_t pixels = size_t(stride) * size_t(height);
    if (pixels > turnBufferPixels_) {
        av_free(turnBuffer_);
        turnBuffer_ = static_cast<uint32_t*>(av_malloc(pixels * sizeof(uint32_t)));
        turnBufferPixels_ = turnBuffer_ ? pixels : 0;
        if (!turnBuffer_)
            return nullptr;
    }
    turnStride_ = stride;
    return turnBuffer_;
}

} // namespace tavlo
